// The zip as a person gets it: unpacked into a prefix that wineboot has just
// made, with nothing else installed, set up through the example settings
// file, it connects and does its work.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "harness/fixture.h"

namespace e2e {
namespace {

class PackageRun : public WindowsRun {
protected:
    bool wantsFreshPrefix() const override { return true; }
};

static std::vector<std::string> zipEntries()
{
    RunResult r = run({"unzip", "-Z1", zipPath()});
    std::vector<std::string> out;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line.back() != '/')
            out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
}

// The example with the person's values filled in, line by line.
static std::string filledIn(const std::string &example, const Broker &broker)
{
    std::istringstream lines(example);
    std::ostringstream out;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("host", 0) == 0)
            line = "host = " + broker.address() + "\r";
        else if (line.rfind("user", 0) == 0)
            line = "user = " + broker.user() + "\r";
        else if (line.rfind("password", 0) == 0)
            line = "password = " + broker.password() + "\r";
        out << line << "\n";
    }
    return out.str();
}

TEST_F(PackageRun, UnpackedZipRunsInAFreshPrefix)
{
    EXPECT_EQ(zipEntries(),
              (std::vector<std::string>{"ZemtoMqtt/README.txt", "ZemtoMqtt/ZemtoMqtt.exe",
                                        "ZemtoMqtt/ZemtoMqtt.ini.example",
                                        "ZemtoMqtt/libcrypto-3-x64.dll",
                                        "ZemtoMqtt/libmosquitto.dll",
                                        "ZemtoMqtt/libssl-3-x64.dll"}));
    std::string example = readFile(appDir_ + "/ZemtoMqtt.ini.example");
    // Text files for the PC carry its line endings.
    EXPECT_NE(example.find("\r\n"), std::string::npos);
    writeFile(appDir_ + "/ZemtoMqtt.ini", filledIn(example, broker_));
    // It holds the password: readable by its owner alone, as the person is
    // told to make it (wine shows the mode bits as the access list).
    chmod((appDir_ + "/ZemtoMqtt.ini").c_str(), 0600);

    Remote remote(broker_, "remote-side", deviceTopic(kDevice, "#"));
    // Settings from the file only: wineEnv(false) sets no ZEMTOMQTT_*.
    Child zemto = startZemto({kDevice, "pask.exe"}, false);
    ASSERT_TRUE(waitForLog("mqtt: subscribed")) << zemtoLog() << "\nexit status "
                                                << (zemto.running() ? -1 : zemto.exitStatus());

    // With the link up and no pask.exe running the watchdog acts at once.
    remote.publish(deviceTopic(kDevice, "link"), "true");
    std::string box = display_.waitForWindow(kWarningTitle, kEventLimit);
    ASSERT_FALSE(box.empty()) << zemtoLog();
    EXPECT_TRUE(remote.waitFor(deviceTopic(kDevice, "action"), "disconn", kEventLimit));
    ASSERT_TRUE(display_.clickOk(box, kWarningTitle, kEventLimit));
    ASSERT_TRUE(zemto.waitExit(kEventLimit)) << zemtoLog();
    EXPECT_EQ(zemto.exitStatus(), 0);
}

}  // namespace
}  // namespace e2e
