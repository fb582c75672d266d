// The program's start, run through its own main over the fake host layer and
// the fake client: what comes before the first line, the wrong-arguments
// box, and the wait for a key after a settings error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/fake_mosquitto.h"
#include "run/exit_status.h"
#include "messaging/program_state.h"

int zemtoMain(int argc, char **argv);

static const char *const SETTINGS_VARIABLES[] = {
    "ZEMTOMQTT_CONFIG", "ZEMTOMQTT_HOST",     "ZEMTOMQTT_USER",          "ZEMTOMQTT_PASSWORD",
    "ZEMTOMQTT_TLS",    "ZEMTOMQTT_PORT",     "ZEMTOMQTT_CAFILE",        "ZEMTOMQTT_CERTFILE",
    "ZEMTOMQTT_KEYFILE", "ZEMTOMQTT_RECONNECT_MAX", "ZEMTOMQTT_STATUS_TOPIC",
};

class StartUpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeHostReset();
        fakeClientReset();
        state = ProgramState();
        for (const char *name : SETTINGS_VARIABLES)
            unsetenv(name);
    }
    void TearDown() override { unsetenv("ZEMTOMQTT_HOST"); }
    // Settings that let the run go as far as the main loop, which the key
    // q then ends at once.
    void settingsThatRun()
    {
        setenv("ZEMTOMQTT_HOST", "broker.invalid", 1);
        fakeHost.keys = {'q'};
    }
    int run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "ZemtoMqtt");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(NULL);
        return zemtoMain((int)args.size(), argv.data());
    }
    size_t lineAt(const std::string &text)
    {
        size_t at = fakeHost.out.find(text);
        EXPECT_NE(at, std::string::npos) << text << " in:\n" << fakeHost.out;
        return at;
    }
};

// The first line takes the console for the run (on Windows its code page
// and QuickEdit): the control handler, which gives it back on Ctrl-Break or
// a closed window, is there before it, on every road through the start.
TEST_F(StartUpTest, TheControlHandlerIsInstalledBeforeTheFirstLine)
{
    struct {
        const char *label;
        bool settingsRun;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"settings error", false, {"R61TB55555", "pask.exe"}, EXIT_SETTINGS},
        {"wrong arguments, settings error", false, {"R61TB55555"}, EXIT_SETTINGS},
        {"a whole run, ended by q", true, {"R61TB55555", "pask.exe"}, EXIT_RUN_OK},
        {"--version", false, {"--version"}, EXIT_RUN_OK},
        {"--help", false, {"--help"}, EXIT_RUN_OK},
    };
    for (const auto &c : cases) {
        SetUp();
        if (c.settingsRun)
            settingsThatRun();
        EXPECT_EQ(run(c.args), c.status) << c.label;
        EXPECT_EQ(fakeHost.ctrlInstalls, 1) << c.label;
        EXPECT_EQ(fakeHost.writesAtCtrlInstall, 0) << c.label;
        EXPECT_GT(fakeHost.writes, 0) << c.label;
    }
}

// Installed first, a failure is still told where it always was: after the
// lines that say what the run is for, before the connection.
TEST_F(StartUpTest, AHandlerThatCouldNotBeInstalledIsReportedBeforeTheConnection)
{
    settingsThatRun();
    fakeHost.ctrlInstallOk = false;
    EXPECT_EQ(run({"R61TB55555", "pask.exe"}), EXIT_RUN_OK);
    size_t topic = lineAt("mqttTopic: kobrel/device/R61TB55555/+\n");
    size_t failure = lineAt("Error: SetConsoleCtrlHandler\n");
    size_t connect = lineAt("Mqtt connect ... Press Q/q to quit\n");
    EXPECT_LT(topic, failure);
    EXPECT_LT(failure, connect);
    EXPECT_EQ(fakeClient.creations, 1);

    SetUp();
    settingsThatRun();
    run({"R61TB55555", "pask.exe"});
    EXPECT_EQ(fakeHost.out.find("SetConsoleCtrlHandler"), std::string::npos);
}

TEST_F(StartUpTest, CoreDumpsThatStaySwitchedOnAreReported)
{
    fakeHost.coreDumpsStay = true;
    run({"R61TB55555", "pask.exe"});
    EXPECT_NE(fakeHost.out.find("Error: core dumps cannot be switched off\n"), std::string::npos);
    SetUp();
    run({"R61TB55555", "pask.exe"});
    EXPECT_EQ(fakeHost.out.find("core dumps"), std::string::npos);
}

// Where nobody sees the desktop (a service, a task run whether the user is
// logged on or not) the wrong-arguments box is not shown but said, and a
// console of the program's own is nobody's: no wait for a key there.
TEST_F(StartUpTest, WithoutAVisibleDesktopNothingWaitsForAPerson)
{
    struct {
        const char *label;
        bool desktopVisible, consoleIsOwn;
        int boxes, keyWaits;
    } cases[] = {
        {"visible, own console", true, true, 1, 1},
        {"visible, shared console", true, false, 1, 0},
        {"no visible desktop, own console", false, true, 0, 0},
        {"no visible desktop, shared console", false, false, 0, 0},
    };
    const std::string notShown =
        "the box \"Error Parameter!\" cannot be shown: this process has no desktop a person sees\n";
    for (const auto &c : cases) {
        SetUp();
        fakeHost.desktopVisible = c.desktopVisible;
        fakeHost.consoleIsOwn = c.consoleIsOwn;
        EXPECT_EQ(run({}), EXIT_SETTINGS) << c.label;
        EXPECT_EQ((int)fakeHost.boxes.size(), c.boxes) << c.label;
        EXPECT_EQ(fakeHost.keyWaits, c.keyWaits) << c.label;
        EXPECT_EQ(fakeHost.out.find(notShown) != std::string::npos, !c.desktopVisible)
            << c.label << ":\n" << fakeHost.out;
        // The run goes on with the defaults as it does after the box.
        size_t usage = lineAt("ZemtoMqtt R61TB55555 pask.exe\n");
        EXPECT_LT(lineAt("Error Parameter!\n"), usage) << c.label;
        EXPECT_NE(fakeHost.out.find("ZemtoMqtt @61TB00000 pask.exe\n"), std::string::npos) << c.label;
        EXPECT_NE(fakeHost.out.find("settings: "), std::string::npos) << c.label;
    }
}
