// The program writing to a real console window (wineconsole) that is set up
// as a Western European console often is, QuickEdit on and code page 850:
// while the program runs, QuickEdit is off and the console shows UTF-8; on
// the way out the console gets both back.  A helper attached to the same
// console reads its settings before, while and after the run, and what the
// window shows.  (Wine delivers no Ctrl-Break or close event to a console
// program, so the control handler's way out cannot be shown here.)
#include <gtest/gtest.h>

#include <ostream>

#include "harness/fixture.h"

namespace e2e {
namespace {

enum class Way { QuitKey, WatchdogEnd, SettingsError };

struct StateCase {
    const char *name;
    Way way;
    int exitCode;
};

std::ostream &operator<<(std::ostream &out, const StateCase &c) { return out << c.name; }

const char kNote[] = "Z\xc3\xbcrich \xe2\x82\xac";  // "Zürich €" in UTF-8

class ConsoleState : public WindowsRun, public ::testing::WithParamInterface<StateCase> {
protected:
    // consolerun.exe in a console window of its own, running the program.
    Child startInConsole(const char *way, const char *waitText, bool brokerInEnvironment)
    {
        RunResult cp = run({"cp", ZEMTO_E2E_CONSOLERUN_EXE, appDir_ + "/consolerun.exe"});
        EXPECT_EQ(cp.status, 0) << cp.output;
        report_ = dir_ + "/console-report.txt";
        return Child::start({kWine, "wineconsole.exe", "C:\\ZemtoMqtt\\consolerun.exe", "Z:" + report_,
                             way, waitText, "C:\\ZemtoMqtt\\ZemtoMqtt.exe", kDevice, "pask.exe"},
                            wineEnv(brokerInEnvironment), appDir_, dir_ + "/wineconsole.log");
    }
    std::string report() const { return readFile(report_); }
    bool waitForReport(const std::string &text) const { return waitForText(report_, text, kEventLimit); }
    std::string report_;
};

TEST_P(ConsoleState, TheConsoleShowsUtf8WithoutQuickEditAndGetsItsSettingsBack)
{
    const StateCase &c = GetParam();
    Remote remote(broker_, "remote-side", deviceTopic(kDevice, "#"));
    // Kept by the broker: the program logs it as soon as it has subscribed.
    remote.publish(deviceTopic(kDevice, "note"), kNote, true);

    Child console;
    Child pask;
    switch (c.way) {
    case Way::QuitKey:
        console = startInConsole("q", "/note = Z", true);
        break;
    case Way::WatchdogEnd: {
        std::string quitFile = dir_ + "/pask.quit";
        pask = startPask(quitFile);
        console = startInConsole("none", "mqtt: link = true", true);
        // Until the program has subscribed and taken it (the helper has then
        // read the console's settings).
        ASSERT_TRUE(waitUntil(
            [&] {
                remote.publish(deviceTopic(kDevice, "link"), "true");
                return waitForText(report_, "during ", Seconds{1});
            },
            kEventLimit))
            << report();
        writeFile(quitFile, "");  // the person closes the watched program
        std::string box = display_.waitForWindow(kWarningTitle, kEventLimit);
        ASSERT_FALSE(box.empty()) << "no warning box";
        ASSERT_TRUE(display_.clickOk(box, kWarningTitle, kEventLimit));
        break;
    }
    case Way::SettingsError:
        console = startInConsole("none", "settings: ", false);
        break;
    }
    ASSERT_TRUE(console.waitExit(kStartLimit + kEventLimit)) << report();
    std::string text = report();
    EXPECT_EQ(text.find("error:"), std::string::npos) << text;
    EXPECT_NE(text.find("before quickedit=1 cp=850\n"), std::string::npos) << text;
    if (c.way != Way::SettingsError) {
        EXPECT_NE(text.find("during quickedit=0 cp=65001\n"), std::string::npos) << text;
        EXPECT_NE(text.find("mqtt: message " + deviceTopic(kDevice, "note") + " = " + kNote + "\n"),
                  std::string::npos)
            << text;
    }
    EXPECT_NE(text.find("exit=" + std::to_string(c.exitCode) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("after quickedit=1 cp=850\n"), std::string::npos) << text;
    // The last line of the run is on the window.
    const char *last = c.way == Way::SettingsError ? "settings: " : "] exit\n";
    EXPECT_NE(text.find(last), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(WaysOut, ConsoleState,
                         ::testing::Values(StateCase{"QuitKey", Way::QuitKey, 0},
                                           StateCase{"WatchdogEnd", Way::WatchdogEnd, 0},
                                           StateCase{"SettingsError", Way::SettingsError, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

// Standard output to a file or a pipe keeps the bytes of the lines: no
// console line ends, no code page, whatever the console would get.
struct BytesCase {
    const char *name;
    bool pipe;
};

std::ostream &operator<<(std::ostream &out, const BytesCase &c) { return out << c.name; }

class OutputBytes : public WindowsRun, public ::testing::WithParamInterface<BytesCase> {};

TEST_P(OutputBytes, FileAndPipeGetTheLinesAsTheyAre)
{
    Remote remote(broker_, "remote-side", deviceTopic(kDevice, "#"));
    remote.publish(deviceTopic(kDevice, "note"), kNote, true);
    Child zemto;
    if (GetParam().pipe)
        zemto = Child::start({"/bin/sh", "-c", "\"$0\" \"$@\" | cat", kWine, appDir_ + "/ZemtoMqtt.exe",
                              kDevice, "pask.exe"},
                             wineEnv(), appDir_, zemtoLogPath());
    else
        zemto = startZemto({kDevice, "pask.exe"});
    ASSERT_TRUE(waitForLog(std::string(" = ") + kNote + "\n")) << zemtoLog();
    std::string log = zemtoLog();
    for (const std::string &bytes : {std::string("] Mqtt connect ... Press Q/q to quit\n\n["),
                                     std::string("] mqtt: subscribed (mid: 1): 0\r\n["),
                                     "] mqtt: message " + deviceTopic(kDevice, "note") + " = " + kNote + "\n"})
        EXPECT_NE(log.find(bytes), std::string::npos) << bytes << " in:\n" << log;
    EXPECT_EQ(log.find("\r\r"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Redirected, OutputBytes,
                         ::testing::Values(BytesCase{"File", false}, BytesCase{"Pipe", true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
