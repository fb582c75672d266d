// The graphical box: with a display, the program hands its texts to zenity
// (no shell in between) and waits for it.  A stand-in zenity on PATH records
// what it was given and stays open until the test dismisses it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "harness.h"

static const char PASSWORD[] = "Bx7!mn2Q";

class BoxTest : public ::testing::Test {
protected:
    std::string dir, exe;
    Broker broker{};
    Remote remote{};
    Program program{};
    pid_t watched = -1;

    void SetUp() override
    {
        dir = makeTempDir("box");
        brokerStart(&broker, dir, 2, 99, "kobrel", PASSWORD);
        ASSERT_GT(broker.pid, 0);
        exe = "pask-b" + broker.address.substr(broker.address.rfind('.') + 1) + ".exe";
        writeFile(dir + "/zemto.ini",
                  "[broker]\nhost = " + broker.address + "\npassword = " + PASSWORD + "\n", 0600);
        // Each call appends its arguments, one per line, then waits for the
        // dismiss file; exits with the status found in exit-status.
        writeFile(dir + "/zenity",
                  "#!/bin/sh\n"
                  "d=$(dirname \"$0\")\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$d/calls\"\n"
                  "echo -- >> \"$d/calls\"\n"
                  "while [ ! -e \"$d/dismiss\" ]; do sleep 0.02; done\n"
                  "rm -f \"$d/dismiss\"\n"
                  "exit $(cat \"$d/exit-status\" 2>/dev/null || echo 0)\n",
                  0755);
        remoteConnect(&remote, broker, "remote-side");
    }

    void TearDown() override
    {
        writeFile(dir + "/dismiss", "", 0644);
        programKill(&program);
        watchedKill(watched);
        remoteDisconnect(&remote);
        brokerStop(&broker);
        if (!HasFailure())
            removeTree(dir);
    }

    void start(const std::vector<std::string> &args)
    {
        programStart(&program, args,
                     {{"ZEMTOMQTT_CONFIG", dir + "/zemto.ini"},
                      {"DISPLAY", ":97"},
                      {"PATH", dir + ":/usr/bin:/bin"}},
                     dir + "/out.txt");
    }

    bool waitForCalls(int n)
    {
        for (int i = 0; i < E2E_DEADLINE_MS / 20; i++) {
            if (countOf(readFileText(dir + "/calls"), "--\n") >= n)
                return true;
            sleepMs(20);
        }
        return false;
    }

    void dismiss() { writeFile(dir + "/dismiss", "", 0644); }
};

TEST_F(BoxTest, WrongArgumentsBoxComesFirstAndIsWaitedFor)
{
    start({});
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(readFileText(dir + "/calls"),
              "--info\n--no-markup\n--title=ZemtoMqtt\n--text=Error Parameter!\n--\n");
    sleepMs(200);
    EXPECT_EQ(programOutput(program), "") << "logged before the box was dismissed";
    dismiss();
    programWaitFor(&program, "mqtt: subscribed (mid: 1): 0\r\n");
    EXPECT_EQ(programText(program).rfind("Error Parameter!\nZemtoMqtt R61TB55555 pask.exe\n", 0), 0u);
    programType(&program, "q");
    ASSERT_TRUE(programWaitExit(&program));
}

TEST_F(BoxTest, WarningBoxHoldsTheKillUntilItIsDismissed)
{
    watched = watchedStart(dir, exe);
    start({"R61TB55555", exe});
    programWaitFor(&program, "mqtt: subscribed (mid: 1): 0\r\n");
    remotePublish(&remote, "kobrel/device/R61TB55555/action", "disconn", false);
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(readFileText(dir + "/calls"),
              "--warning\n--no-markup\n--title=Warning\n--text=Zemto Disconnnect!\n--\n");
    sleepMs(300);
    EXPECT_TRUE(watchedAlive(watched));
    dismiss();
    EXPECT_TRUE(watchedWaitGone(watched));
    programWaitFor(&program, "mqtt: ignore own announcement\r\n");
    EXPECT_EQ(countOf(readFileText(dir + "/calls"), "--\n"), 1);
    programType(&program, "q");
    ASSERT_TRUE(programWaitExit(&program));
}

TEST_F(BoxTest, ADialogThatCannotOpenFallsBackAndTheRunGoesOn)
{
    writeFile(dir + "/exit-status", "255\n", 0644);
    dismiss();  // the stand-in fails at once, as zenity does without a display
    watched = watchedStart(dir, exe);
    start({"R61TB55555", exe});
    programWaitFor(&program, "mqtt: subscribed (mid: 1): 0\r\n");
    remotePublish(&remote, "kobrel/device/R61TB55555/action", "disconn", false);
    EXPECT_TRUE(watchedWaitGone(watched));
    programType(&program, "q");
    ASSERT_TRUE(programWaitExit(&program));
    EXPECT_EQ(WEXITSTATUS(program.status), 0);
}
