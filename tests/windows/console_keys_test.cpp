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

// The program in a console window of its own; cmd keeps a copy of what it
// writes, since the window's text cannot be read back.
class ConsoleRun : public WindowsRun {
protected:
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
    // A message on the device's tree that the program only logs: seen in
    // the log, it shows that the run goes on.
    void probe(Remote &remote, const std::string &payload)
    {
        remote.publish(deviceTopic(kDevice, "probe"), payload);
        ASSERT_TRUE(waitForConsole("probe = " + payload + "\n")) << log();
    }
    std::string consoleLog_;
};

class ConsoleKeys : public ConsoleRun, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ConsoleKeys, QuitKeyEndsTheRunWhenTheLinkIsNotUp)
{
    const KeyCase &c = GetParam();
    Remote remote(broker_, "remote-side", deviceTopic(kDevice, "#"));
    Child console = startInConsole();
    ASSERT_TRUE(waitForConsole("mqtt: subscribed")) << log();
    std::string window = display_.waitForWindow("cmd\\.exe$", kEventLimit);
    ASSERT_FALSE(window.empty()) << "no console window";

    // Another key is read and ignored: the program still handles messages.
    display_.type(window, "x");
    ASSERT_NO_FATAL_FAILURE(probe(remote, "after-x"));
    EXPECT_TRUE(console.running());

    Child pask;
    if (c.linkUpFirst) {
        pask = startPask();
        remote.publish(deviceTopic(kDevice, "link"), "true");
        ASSERT_TRUE(waitForConsole("mqtt: link = true (retain=0)\n")) << log();
        display_.type(window, c.key);
        // The key waits: the program goes on with messages and does not quit.
        ASSERT_NO_FATAL_FAILURE(probe(remote, "after-key"));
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

// Ctrl-C is reported and handled: the run goes on and still quits on q.
// (cmd, which started the program, ends on Ctrl-C by itself; the console
// window stays with the program.)
TEST_F(ConsoleRun, CtrlCIsReportedAndTheRunGoesOn)
{
    Remote remote(broker_, "remote-side", deviceTopic(kDevice, "#"));
    Child console = startInConsole();
    ASSERT_TRUE(waitForConsole("mqtt: subscribed")) << log();
    std::string window = display_.waitForWindow("cmd\\.exe$", kEventLimit);
    ASSERT_FALSE(window.empty()) << "no console window";

    display_.key(window, "ctrl+c");
    ASSERT_TRUE(waitForConsole("] ctrl-c event\n\n")) << log();
    ASSERT_NO_FATAL_FAILURE(probe(remote, "after-ctrl-c"));
    EXPECT_EQ(log().find("exit\n"), std::string::npos) << log();

    display_.type(window, "q");
    ASSERT_TRUE(waitForConsole("] quit key press!\n")) << log();
    ASSERT_TRUE(waitForConsole("] exit\n")) << log();
}

INSTANTIATE_TEST_SUITE_P(Keys, ConsoleKeys,
                         ::testing::Values(KeyCase{"LowerQ", "q", false},
                                           KeyCase{"UpperQ", "Q", false},
                                           KeyCase{"UpperQWhileLinkUp", "Q", true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
