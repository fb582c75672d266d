// Started where no person sees a window (a window station of its own, as a
// service or a task run whether the user is logged on or not has): no box
// waits for a click that never comes.  The warning is a line, and the kill
// and the run go on at once.
#include <gtest/gtest.h>

#include "harness/fixture.h"

namespace e2e {
namespace {

class HiddenDesktop : public WindowsRun {
protected:
    Child startHidden(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {kWine, ZEMTO_E2E_HIDDEN_STATION_EXE,
                                         "Z:" + appDir_ + "/ZemtoMqtt.exe"};
        argv.insert(argv.end(), args.begin(), args.end());
        return Child::start(argv, wineEnv(), appDir_, zemtoLogPath());
    }
};

TEST_F(HiddenDesktop, RemoteDisconnIsALineAndBothPaskEndWithoutAClick)
{
    Remote remote(broker_, "remote-side", deviceTopic(kDevice, "#"));
    Child pask1 = startPask();
    Child pask2 = startPask();
    Child zemto = startHidden({kDevice, "pask.exe"});
    ASSERT_TRUE(waitForLog("mqtt: subscribed")) << zemtoLog();

    remote.publish(deviceTopic(kDevice, "action"), "disconn");

    ASSERT_TRUE(waitForLog("the box \"Zemto Disconnnect!\" cannot be shown: this process has no "
                           "desktop a person sees\n"))
        << zemtoLog();
    ASSERT_TRUE(pask1.waitExit(kEventLimit)) << pask1.describe() << " still runs";
    ASSERT_TRUE(pask2.waitExit(kEventLimit)) << pask2.describe() << " still runs";
    EXPECT_EQ(pask1.exitStatus(), 0);
    EXPECT_EQ(pask2.exitStatus(), 0);
    EXPECT_TRUE(remote.waitFor(deviceTopic(kDevice, "link"), "false", kEventLimit, nullptr));
    std::string log = zemtoLog();
    EXPECT_LT(log.find("disconnZemto!\n"), log.find("cannot be shown")) << log;
    EXPECT_EQ(log.find("killProcess: cannot end"), std::string::npos) << log;
    EXPECT_TRUE(zemto.running());
}

TEST_F(HiddenDesktop, WrongArgumentsAreALineAndTheRunGoesOnWithTheDefaults)
{
    Child zemto = startHidden({});
    ASSERT_TRUE(waitForLog("Mqtt connect ... Press Q/q to quit\n")) << zemtoLog();
    std::string log = zemtoLog();
    EXPECT_NE(log.find("the box \"Error Parameter!\" cannot be shown: this process has no desktop "
                       "a person sees\n"),
              std::string::npos)
        << log;
    EXPECT_LT(log.find("cannot be shown"), log.find("] Error Parameter!\n")) << log;
    EXPECT_NE(log.find("ZemtoMqtt @61TB00000 pask.exe\n"), std::string::npos) << log;
    EXPECT_TRUE(zemto.running());
}

}  // namespace
}  // namespace e2e
