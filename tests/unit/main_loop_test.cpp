// The main loop: network step, reconnection, watchdog and keyboard, and the
// run's result.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <string.h>

#include <errno.h>
#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/fake_mosquitto.h"
#include "host/host.h"
#include "run/main_loop.h"
#include "messaging/program_state.h"
#include "unit/logic_fixture.h"

class MainLoopTest : public LogicTest {};

TEST_F(MainLoopTest, MainLoopQuitsOnQOrQAfterConsumingOtherKeys)
{
    for (int quitKey : {'Q', 'q'}) {
        SetUp();
        fakeHost.keys = {'x', 0xE0, quitKey, 'Q'};
        EXPECT_EQ(mainLoop(), 0);
        EXPECT_EQ(fakeClient.loops, 3);
        EXPECT_EQ(fakeHost.keys.size(), 1u);
        EXPECT_EQ(fakeHost.out, P + "quit key press!\n");
        EXPECT_EQ(fakeClient.destroys, 1);
    }
}

TEST_F(MainLoopTest, MainLoopReportsErrorsPausesAndReconnectsEveryTime)
{
    fakeClient.loopResults = {MOSQ_ERR_NO_CONN, MOSQ_ERR_CONN_LOST, MOSQ_ERR_NO_CONN};
    fakeHost.keys = {'a', 'b', 'q'};
    // The exit status is the last step's result, an error here.
    EXPECT_EQ(mainLoop(), MOSQ_ERR_NO_CONN);
    EXPECT_EQ(fakeClient.reconnects, 3);
    EXPECT_EQ(fakeHost.sleeps, (std::vector<unsigned>{10, 10, 10}));
    // Each failure's reason follows its line when it differs from the last.
    EXPECT_EQ(fakeHost.out, P + "connection error!\n" + P +
                                "connection error: The client is not currently connected.\n" + P +
                                "connection error!\n" + P +
                                "connection error: The connection was lost.\n" + P +
                                "connection error!\n" + P +
                                "connection error: The client is not currently connected.\n" + P +
                                "quit key press!\n");
}

TEST_F(MainLoopTest, KeysWaitWhileTheLinkIsUpAndTheProgramRuns)
{
    fakeHost.keys = {'q'};
    fakeClient.onLoop = {
        [] { deliver(LINK, "true", false); },
        [] {},
        [] {},
        [] { deliver(LINK, "false", false); },
    };
    EXPECT_EQ(mainLoop(), 0);
    EXPECT_EQ(fakeClient.loops, 4);
    EXPECT_EQ(fakeAlive("pask.exe"), 2);
    EXPECT_EQ(disconnectRuns(), 0);
}

TEST_F(MainLoopTest, LinkUpAndProgramGoneEndsTheRunWithTheStepResult)
{
    fakeClient.onLoop = {
        [] { deliver(LINK, "true", false); },
        [] { fakeHost.processes.clear(); },
    };
    fakeClient.loopResults = {0, MOSQ_ERR_CONN_LOST};
    EXPECT_EQ(mainLoop(), MOSQ_ERR_CONN_LOST);
    EXPECT_EQ(disconnectRuns(), 1);
    EXPECT_EQ(fakeClient.destroys, 1);
}

TEST_F(MainLoopTest, RemoteDisconnWithTheLinkUpRunsOnceBeforeTheWatchdogAndTheRunGoesOn)
{
    size_t publishedBeforeBox = 0;
    int loopsBeforeBox = 0;
    fakeHost.onBox = [&] {
        publishedBeforeBox = fakeClient.published.size();
        loopsBeforeBox = fakeClient.loops;
    };
    fakeHost.keys = {'q'};
    fakeClient.onLoop = {
        [] { deliver(LINK, "true", false); },
        [] { deliver(ACTION, "disconn", false); },
    };
    EXPECT_EQ(mainLoop(), 0);
    // Run in the loop right after the step that brought the command, and
    // announced before the box; its own "false" has switched the watchdog
    // off, so the killed program does not end the run.
    EXPECT_EQ(disconnectRuns(), 1);
    EXPECT_EQ(loopsBeforeBox, 2);
    EXPECT_EQ(publishedBeforeBox, 2u);
    EXPECT_EQ(fakeHost.out.find("linkConnected but not findProcess\n"), std::string::npos);
    EXPECT_NE(fakeHost.out.find("quit key press!\n"), std::string::npos);
    EXPECT_EQ(fakeAlive("pask.exe"), 0);
}

// The network step waits on the socket and, while the link is up, on the
// watched program found last; it reads, writes and keeps the connection
// alive only as the wait says, and the program's end alone ends the run
// through the watchdog, with nothing read.
TEST_F(MainLoopTest, TheStepWaitsForTheFoundProgramWhileTheLinkIsUpAndActsOnWhatWokeIt)
{
    fakeHost.processes = {{"other.exe", 99, true, true}, {"pask.exe", 100, true, true}};
    fakeClient.onLoop = {[] {
        connack(0);
        deliver(LINK, "true", false);
    }};
    fakeClient.acknowledges = true;
    fakeHost.wakes = {HOST_WAKE_READ, 0, HOST_WAKE_WRITE, HOST_WAKE_PROCESS};
    int waits = 0;
    fakeHost.onWait = [&] {
        waits++;
        fakeClient.wantWrite = waits == 2;  // output queued for the third step
        if (waits == 4)
            fakeHost.processes[1].alive = false;
    };
    EXPECT_EQ(mainLoop(), MOSQ_ERR_SUCCESS);

    // The fifth step, at the run's end, takes the acknowledgement of the
    // announcement: no longer watching.
    EXPECT_EQ(fakeHost.watchedAtWait, (std::vector<unsigned long>{0, 100, 100, 100, 0}));
    EXPECT_EQ(fakeHost.wantWriteAtWait, (std::vector<bool>{false, false, true, false, false}));
    EXPECT_EQ(fakeClient.loops, 2);
    EXPECT_EQ(fakeClient.writes, 1);
    EXPECT_EQ(fakeClient.miscs, 5);
    std::string t = text();
    EXPECT_NE(t.find("linkConnected but not findProcess\ndisconnZemto!\n"), std::string::npos) << t;
    EXPECT_EQ(fakeHost.boxes.size(), 1u);
    // The run's end no longer watches it.
    EXPECT_EQ(countOf(t, "linkConnected but not findProcess"), 1);
}

TEST_F(MainLoopTest, AWaitThatFailsIsAFailedStepAndOneCutShortBySignalIsNot)
{
    struct {
        const char *label;
        int error;
        int result;
        int reports;  // "connection error!" lines
    } cases[] = {
        {"failed", EBADF, MOSQ_ERR_ERRNO, 1},
        {"signal", 0, MOSQ_ERR_SUCCESS, 0},
    };
    for (const auto &c : cases) {
        SetUp();
        fakeHost.wakes = {-1};
        fakeHost.waitError = c.error;
        fakeHost.keys = {'q'};
        EXPECT_EQ(mainLoop(), c.result) << c.label;
        EXPECT_EQ(fakeClient.loops, 0) << c.label;
        EXPECT_EQ(countOf(text(), "connection error!"), c.reports) << c.label << "\n" << text();
        TearDown();
    }
}
