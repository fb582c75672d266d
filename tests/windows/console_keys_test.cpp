// The quit key typed into the real console window (wineconsole): Q or q
// ends the run, any other key does not, and while the link is up the key
// waits until the link is reported down.
#include <gtest/gtest.h>

#include <ostream>

#include "harness/fixture.h"

namespace e2e {
namespace {

struct KeyCase {
    const char *name;
    const char *key;
    bool linkUpFirst;
};

// Named in test listings by its case name.
std::ostream &operator<<(std::ostream &out, const KeyCase &c) { return out << c.name; }

class ConsoleRun : public WindowsRun, public ::testing::WithParamInterface<KeyCase> {
protected:
    // The program in a console window of its own; cmd keeps a copy of what
    // it writes, since the window's text cannot be read back.
    Child startInConsole()
    {
        consoleLog_ = appDir_ + "/console.log";
        std::string line = std::string("ZemtoMqtt.exe ") + kDevice + " pask.exe > console.log";
        return Child::start({kWine, "wineconsole.exe", "cmd.exe", "/c", line}, wineEnv(), appDir_,
                            dir_ + "/wineconsole.log");
    }
    std::string log() const { return readFile(consoleLog_); }
    bool waitForConsole(const std::string &text) const
    {
        return waitForText(consoleLog_, text, kEventLimit);
    }
    std::string consoleLog_;
};

TEST_P(ConsoleRun, QuitKeyEndsTheRunWhenTheLinkIsNotUp)
{
    const KeyCase &c = GetParam();
    Remote remote(broker_, "remote-side", deviceTopic(kDevice, "#"));
    Child console = startInConsole();
    ASSERT_TRUE(waitForConsole("mqtt: subscribed")) << log();
    std::string window = display_.waitForWindow("cmd\\.exe$", kEventLimit);
    ASSERT_FALSE(window.empty()) << "no console window";

    // Another key is read and ignored: the program still handles messages.
    display_.type(window, "x");
    remote.publish(deviceTopic(kDevice, "probe"), "after-x");
    ASSERT_TRUE(waitForConsole("probe = after-x\n")) << log();
    EXPECT_TRUE(console.running());

    Child pask;
    if (c.linkUpFirst) {
        pask = startPask();
        remote.publish(deviceTopic(kDevice, "link"), "true");
        ASSERT_TRUE(waitForConsole("mqtt: link = true (retain=0)\n")) << log();
        display_.type(window, c.key);
        // The key waits: the program goes on with messages and does not quit.
        remote.publish(deviceTopic(kDevice, "probe"), "after-key");
        ASSERT_TRUE(waitForConsole("probe = after-key\n")) << log();
        EXPECT_TRUE(console.running());
        EXPECT_EQ(log().find("quit key press!"), std::string::npos) << log();
        remote.publish(deviceTopic(kDevice, "link"), "false");
    } else {
        display_.type(window, c.key);
    }

    ASSERT_TRUE(console.waitExit(kEventLimit)) << log();
    EXPECT_EQ(console.exitStatus(), 0);
    std::string text = log();
    EXPECT_NE(text.find("quit key press!\n"), std::string::npos) << text;
    ASSERT_GE(text.size(), 5u);
    EXPECT_EQ(text.substr(text.size() - 5), "exit\n") << text;
    if (pask.started()) {
        EXPECT_TRUE(pask.running()) << "the quit key must not end the watched program";
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, ConsoleRun,
                         ::testing::Values(KeyCase{"LowerQ", "q", false},
                                           KeyCase{"UpperQ", "Q", false},
                                           KeyCase{"UpperQWhileLinkUp", "Q", true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
