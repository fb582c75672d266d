// ZemtoMqtt.exe --check, --version and --help in the Windows build under
// wine: the check beside a running instance, with no box, the watched
// program and the instance untouched.
#include <gtest/gtest.h>

#include <regex>

#include "harness/fixture.h"

namespace e2e {
namespace {

class CheckRun : public WindowsRun {};

TEST_F(CheckRun, ChecksBesideARunningInstanceWithoutABoxAndTellsItsVersion)
{
    Remote remote(broker_, "remote-side", deviceTopic(kDevice, "#"));
    Child pask = startPask();
    Child zemto = startZemto({kDevice, "pask.exe"});
    ASSERT_TRUE(waitForLog("mqtt: subscribed (mid: 1): 0")) << zemtoLog();
    ASSERT_TRUE(bringLinkUp(remote));
    ASSERT_TRUE(remote.waitFor(deviceTopic(kDevice, "probe"), "1", kEventLimit));
    size_t runBefore = zemtoLog().size();
    size_t heardBefore = remote.messages().size();

    std::string checkLog = dir_ + "/check.log";
    Child check = Child::start({kWine, appDir_ + "/ZemtoMqtt.exe", "--check", kDevice, "pask.exe"},
                               wineEnv(), appDir_, checkLog);
    ASSERT_TRUE(check.waitExit(kEventLimit)) << readFile(checkLog);
    std::string out = readFile(checkLog);
    EXPECT_EQ(check.exitStatus(), 0) << out;
    for (const std::string &line :
         {std::string("] ZemtoMqtt --check ") + kDevice + " pask.exe\n",
          std::string("] check: connect: ok ("), std::string("] check: login: ok (user kobrel)\n"),
          std::string("] check: subscribe kobrel/device/") + kDevice + "/+: ok (QoS 0)\n",
          std::string("] check: passed\n")})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_TRUE(display_.findWindows("^ZemtoMqtt$").empty());
    EXPECT_TRUE(pask.running());
    EXPECT_TRUE(zemto.running());
    // The instance stayed connected: it still hears the device's tree, and
    // nothing but the probe reached the tree's subscriber.
    remote.publish(deviceTopic(kDevice, "probe"), "2");
    ASSERT_TRUE(waitForLog("mqtt: message kobrel/device/" + std::string(kDevice) + "/probe = 2\n"))
        << zemtoLog();
    std::string after = zemtoLog().substr(runBefore);
    EXPECT_EQ(after.find("connection error"), std::string::npos) << after;
    EXPECT_EQ(after.find("mqtt: disconnect"), std::string::npos) << after;
    ASSERT_TRUE(remote.waitFor(deviceTopic(kDevice, "probe"), "2", kEventLimit));
    std::vector<Message> heard = remote.messages();
    ASSERT_EQ(heard.size(), heardBefore + 1);
    EXPECT_EQ(heard.back().topic, deviceTopic(kDevice, "probe"));

    RunResult version = run({kWine, appDir_ + "/ZemtoMqtt.exe", "--version"}, wineEnv());
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_TRUE(std::regex_search(version.output,
                                  std::regex("ZemtoMqtt [0-9]+\\.[0-9]+\\.[0-9]+\r?\n"
                                             "libmosquitto [0-9]+\\.[0-9]+\\.[0-9]+\r?\n"
                                             "OpenSSL [0-9]")))
        << version.output;
    RunResult help = run({kWine, appDir_ + "/ZemtoMqtt.exe", "--help"}, wineEnv());
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_NE(help.output.find("ZemtoMqtt --check DEVICE-ID EXE-NAME"), std::string::npos) << help.output;
    EXPECT_TRUE(display_.findWindows("^ZemtoMqtt$").empty());
}

}  // namespace
}  // namespace e2e
