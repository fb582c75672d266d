// Started as a person at the PC starts it.  A double-click gives the program
// a console of its own, which closes when the program ends: a settings error
// waits there for a key.  From a command prompt the console stays, and the
// program ends at once as before.
#include <gtest/gtest.h>

#include "harness/fixture.h"

namespace e2e {
namespace {

class FirstRun : public WindowsRun {
protected:
    // The console window's text cannot be read back from the X side:
    // console_reader.exe attaches to the program's console and copies it
    // into a file, again and again until the program has ended.
    Child startReader()
    {
        screen_ = dir_ + "/screen.txt";
        return Child::start({kWine, ZEMTO_E2E_CONSOLE_READER_EXE, "ZemtoMqtt.exe", "Z:" + screen_},
                            wineEnv(false), dir_, dir_ + "/reader.log");
    }
    std::string screen() const { return readFile(screen_); }
    // Without a window manager wine may stack the console window over a box
    // that a person would see on top of it, and the click would land on
    // the console: a console of 14 rows leaves the middle of the screen,
    // where the boxes stand, free.
    void SetUp() override
    {
        WindowsRun::SetUp();
        RunResult r = run({kWine, "reg", "add", "HKCU\\Console", "/v", "WindowSize", "/t",
                           "REG_DWORD", "/d", "0x000e0050", "/f"},
                          wineEnv(false));
        ASSERT_EQ(r.status, 0) << r.output;
    }
    bool dismissBox(const std::string &box, const std::string &titleRegex)
    {
        return display_.clickOk(box, titleRegex, kEventLimit);
    }
    std::string screen_;
};

TEST_F(FirstRun, DoubleClickedWithoutSettingsTheErrorWaitsForAKey)
{
    // No arguments, no settings file, a console of its own: the unpacked
    // zip, double-clicked.
    Child zemto = Child::start({kWine, "wineconsole.exe", "ZemtoMqtt.exe"}, wineEnv(false), appDir_,
                               dir_ + "/wineconsole.log");
    std::string box = display_.waitForWindow("^ZemtoMqtt$", kStartLimit);
    ASSERT_FALSE(box.empty()) << "no wrong-arguments box";
    Child reader = startReader();
    ASSERT_TRUE(dismissBox(box, "^ZemtoMqtt$"));

    ASSERT_TRUE(waitForText(screen_, "] Press a key to close this window.\n", kEventLimit)) << screen();
    std::string text = screen();
    EXPECT_NE(text.find("] Error Parameter!\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] settings: no broker host configured"), std::string::npos) << text;
    EXPECT_LT(text.find("] settings: "), text.find("] Press a key")) << text;
    EXPECT_TRUE(zemto.running());

    std::string console = display_.waitForWindow("ZemtoMqtt\\.exe$", kEventLimit);
    ASSERT_FALSE(console.empty()) << "no console window";
    display_.key(console, "space");
    ASSERT_TRUE(zemto.waitExit(kEventLimit)) << screen();
    EXPECT_EQ(zemto.exitStatus(), 2);
    EXPECT_TRUE(reader.waitExit(kEventLimit));
}

TEST_F(FirstRun, FromACommandPromptTheErrorEndsTheRunAtOnce)
{
    std::string line = std::string("ZemtoMqtt.exe ") + kDevice + " pask.exe > console.log";
    Child prompt = Child::start({kWine, "wineconsole.exe", "cmd.exe", "/c", line}, wineEnv(false),
                                appDir_, dir_ + "/wineconsole.log");
    // No key is sent: the program must end by itself.
    ASSERT_TRUE(prompt.waitExit(kEventLimit));
    EXPECT_EQ(prompt.exitStatus(), 2);
    std::string text = readFile(appDir_ + "/console.log");
    EXPECT_NE(text.find("] settings: no broker host configured"), std::string::npos) << text;
    EXPECT_EQ(text.find("Press a key"), std::string::npos) << text;
}

// What the person at the PC sees on a remote "disconn" when the program runs
// in its console window: the console's lines up to the announcement and the
// warning box above them, the watched program still running until OK.
TEST_F(FirstRun, ConsoleShowsTheAnnouncementBehindTheWarningBox)
{
    Remote remote(broker_, "remote-side", deviceTopic(kDevice, "#"));
    Child pask = startPask();
    Child zemto = Child::start({kWine, "wineconsole.exe", "ZemtoMqtt.exe", kDevice, "pask.exe"},
                               wineEnv(), appDir_, dir_ + "/wineconsole.log");
    Child reader = startReader();
    ASSERT_TRUE(waitForText(screen_, "] mqtt: subscribed", kEventLimit)) << screen();

    remote.publish(deviceTopic(kDevice, "action"), "disconn");
    std::string box = display_.waitForWindow(kWarningTitle, kEventLimit);
    ASSERT_FALSE(box.empty()) << "no window titled Warning appeared";
    ASSERT_TRUE(waitForText(screen_, "] disconnZemto!\n", kEventLimit)) << screen();
    EXPECT_FALSE(display_.findWindows("ZemtoMqtt\\.exe$").empty()) << "no console window";
    EXPECT_TRUE(pask.running());
    display_.screenshot(dir_ + "/console-and-box.png");

    ASSERT_TRUE(dismissBox(box, kWarningTitle)) << "the box did not go";
    ASSERT_TRUE(pask.waitExit(kEventLimit)) << pask.describe() << " still runs";
    EXPECT_TRUE(zemto.running());
}

}  // namespace
}  // namespace e2e
