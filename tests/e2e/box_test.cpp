// The graphical box: with a display, the program hands its texts to zenity
// (no shell in between) and waits for it.  A stand-in zenity on PATH records
// what it was given and stays open until the test dismisses it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "fixture.h"

static const char PASSWORD[] = "Bx7!mn2Q";

class BoxTest : public BrokerTest {
protected:
    BoxTest() : BrokerTest("box", 2, 99, PASSWORD) {}
    Program *program = nullptr;

    void SetUp() override
    {
        BrokerTest::SetUp();
        boxStandIn(dir);
    }

    void startBoxed(const std::vector<std::string> &args)
    {
        std::map<std::string, std::string> env = boxEnv(dir);
        env["ZEMTOMQTT_CONFIG"] = settingsPath;
        program = start(args, env);
    }
};

TEST_F(BoxTest, WrongArgumentsBoxComesFirstAndIsWaitedFor)
{
    DefaultRunTurn turn;  // runs on the default device
    startBoxed({});
    ASSERT_TRUE(boxWaitCalls(dir, 1));
    EXPECT_EQ(readFileText(dir + "/calls"),
              "--info\n--no-markup\n--title=ZemtoMqtt\n--text=Error Parameter!\n--\n");
    sleepMs(200);
    EXPECT_EQ(programOutput(*program), "") << "logged before the box was dismissed";
    boxDismiss(dir);
    programWaitFor(program, "mqtt: subscribed (mid: 1): 0\r\n");
    EXPECT_EQ(programText(*program).rfind("Error Parameter!\nZemtoMqtt R61TB55555 pask.exe\n", 0), 0u);
    programType(program, "q");
    ASSERT_TRUE(programWaitExit(program));
}

TEST_F(BoxTest, WarningBoxHoldsTheKillUntilItIsDismissed)
{
    remoteSubscribe(&remote, "kobrel/device/R61TB55555/link");
    pid_t w = startWatched();
    startBoxed({"R61TB55555", exe});
    programWaitFor(program, "mqtt: subscribed (mid: 1): 0\r\n");
    remotePublish(&remote, "kobrel/device/R61TB55555/action", "disconn", false);
    ASSERT_TRUE(boxWaitCalls(dir, 1));
    EXPECT_EQ(readFileText(dir + "/calls"),
              "--warning\n--no-markup\n--title=Warning\n--text=Zemto Disconnnect!\n--\n");
    // The announcement has left while the box is still open.
    EXPECT_TRUE(remoteWaitFor(&remote, "kobrel/device/R61TB55555/link", "false", 0));
    EXPECT_EQ(boxCalls(dir), 1);
    sleepMs(300);
    EXPECT_TRUE(watchedAlive(w));
    boxDismiss(dir);
    EXPECT_TRUE(watchedWaitGone(w));
    programWaitFor(program, "mqtt: ignore own announcement\r\n");
    EXPECT_EQ(boxCalls(dir), 1);
    programType(program, "q");
    ASSERT_TRUE(programWaitExit(program));
}

TEST_F(BoxTest, ADialogThatCannotOpenFallsBackAndTheRunGoesOn)
{
    writeFile(dir + "/exit-status", "255\n", 0644);
    boxDismiss(dir);  // the stand-in fails at once, as zenity does without a display
    pid_t w = startWatched();
    startBoxed({"R61TB55555", exe});
    programWaitFor(program, "mqtt: subscribed (mid: 1): 0\r\n");
    remotePublish(&remote, "kobrel/device/R61TB55555/action", "disconn", false);
    EXPECT_TRUE(watchedWaitGone(w));
    programType(program, "q");
    ASSERT_TRUE(programWaitExit(program));
    EXPECT_EQ(WEXITSTATUS(program->status), 0);
}

TEST_F(BoxTest, ConsoleSignalsAreServedWhileTheWarningBoxIsOpen)
{
    pid_t w = startWatched();
    startBoxed({"R61TB55555", exe});
    programWaitFor(program, "mqtt: subscribed (mid: 1): 0\r\n");
    remotePublish(&remote, "kobrel/device/R61TB55555/action", "disconn", false);
    ASSERT_TRUE(boxWaitCalls(dir, 1));

    kill(program->pid, SIGINT);
    EXPECT_TRUE(programWaitFor(program, "ctrl-c event\n\n"));
    EXPECT_TRUE(programRunning(program));

    // Shutdown ends the run with the box still open: the kill it holds
    // never comes.
    kill(program->pid, SIGTERM);
    EXPECT_TRUE(programWaitFor(program, "ctrl-shutdown event\n\n"));
    ASSERT_TRUE(programWaitExit(program)) << programOutput(*program);
    EXPECT_TRUE(WIFSIGNALED(program->status) && WTERMSIG(program->status) == SIGTERM);
    EXPECT_EQ(boxCalls(dir), 1);
    EXPECT_TRUE(watchedAlive(w));
    boxDismiss(dir);
}
