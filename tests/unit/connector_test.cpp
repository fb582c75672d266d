// Connection attempts off the main loop, the reasons of failed ones and the
// pause between them.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/fake_mosquitto.h"
#include "run/connector.h"
#include "run/main_loop.h"
#include "messaging/program_state.h"
#include "unit/logic_fixture.h"

class ConnectorTest : public LogicTest {};

// The pauses of one wait for an attempt that does not end: doubling from
// 1 ms, CONNECT_WAIT_MS in all.
static std::vector<unsigned> attemptWaitPauses(void)
{
    std::vector<unsigned> pauses;
    unsigned left = CONNECT_WAIT_MS;
    for (unsigned p = 1; left > 0; p *= 2) {
        pauses.push_back(p < left ? p : left);
        left -= pauses.back();
    }
    return pauses;
}

TEST_F(ConnectorTest, TheReasonFollowsOnlyWhenItChanges)
{
    // Step fails, then the attempts: refused twice, a look-up failure twice,
    // then one that connects; after it is accepted the same loss is
    // reported again.
    fakeClient.loopResults = {MOSQ_ERR_CONN_LOST, 0, MOSQ_ERR_CONN_LOST};
    fakeClient.onLoop = {[] {}, [] { connack(0); }, [] { dropped(7); }};
    fakeClient.reconnectResults = {MOSQ_ERR_ERRNO, MOSQ_ERR_ERRNO, MOSQ_ERR_EAI, MOSQ_ERR_EAI, 0};
    fakeClient.reconnectErrno = 111;
    fakeHost.keys = std::deque<int>(7, 'x');
    fakeHost.keys.push_back('q');
    mainLoop();
    std::string t = text();
    EXPECT_EQ(countOf(t, "connection error!\n"), 6) << t;
    EXPECT_EQ(countOf(t, "connection error: The connection was lost.\n"), 2) << t;
    EXPECT_EQ(countOf(t, "connection error: system error 111\n"), 1) << t;
    EXPECT_EQ(countOf(t, "connection error: cannot look up broker.example.org: look-up error 111\n"), 1)
        << t;
    EXPECT_EQ(countOf(t, "connection error: "), 4) << t;
    EXPECT_EQ(fakeClient.reconnects, 6);
}

TEST_F(ConnectorTest, ANotedReasonTakesThePlaceOfTheLibrarysOnce)
{
    fakeClient.loopResults = {MOSQ_ERR_TLS, MOSQ_ERR_TLS};
    fakeHost.keys = {'x', 'q'};
    noteConnectionReason("certificate verify failed: self-signed \x1b[2J");
    mainLoop();
    EXPECT_EQ(text(), "connection error!\n"
                      "connection error: certificate verify failed: self-signed \\x1B[2J\n"
                      "connection error!\n"
                      "connection error: A TLS error occurred.\n"
                      "quit key press!\n");
}

TEST_F(ConnectorTest, AReasonNotedBeforeAnAcceptedConnectionIsForgotten)
{
    fakeClient.loopResults = {0, MOSQ_ERR_CONN_LOST};
    fakeClient.onLoop = {[] {
        noteConnectionReason("a warning on the way in");
        connack(0);
    }};
    fakeHost.keys = {'x', 'q'};
    mainLoop();
    EXPECT_EQ(countOf(text(), "connection error: The connection was lost.\n"), 1) << text();
    EXPECT_EQ(countOf(text(), "a warning"), 0) << text();
}

TEST_F(ConnectorTest, WhileAnAttemptRunsTheLoopServesWatchdogAndKeysAndLeavesTheClientAlone)
{
    struct {
        const char *label;
        bool linkUp;         // the watchdog is on when the attempt starts
        bool programEnds;    // and the watched program ends meanwhile
    } cases[] = {
        {"quit key", false, false},
        {"watchdog", true, true},
    };
    for (const auto &c : cases) {
        SetUp();
        fakeHost.holdThreads = true;
        fakeClient.onLoop = {[&c] {
            if (c.linkUp) {
                connack(0);
                deliver(LINK, "true", false);
            }
        }};
        fakeClient.loopResults = {MOSQ_ERR_CONN_LOST};
        int pauses = 0;
        fakeHost.onSleep = [&] {
            if (++pauses == 3 && c.programEnds)
                endWatchedProgram();
        };
        fakeHost.keys = {'x', 'x', 'x', 'q'};
        int result = mainLoop();
        EXPECT_EQ(result, MOSQ_ERR_CONN_LOST) << c.label;
        EXPECT_EQ(fakeClient.loops, 1) << c.label;
        EXPECT_FALSE(fakeClient.touchedWhileAttemptRan) << c.label;
        EXPECT_EQ(fakeClient.destroys, 0) << c.label;
        EXPECT_TRUE(state.clientAbandoned) << c.label;
        EXPECT_EQ(state.mosq, nullptr) << c.label;
        EXPECT_EQ(fakeHost.threads.size(), 1u) << c.label;  // never ran
        std::string t = text();
        if (c.programEnds) {
            // The procedure as without a connection: its publications are
            // logged and fail, the box and the kill still happen.
            EXPECT_NE(t.find("linkConnected but not findProcess\ndisconnZemto!\n"
                             "mqtt: publish kobrel/device/R61TB55555/action (7)disconn\r\n"
                             "mqtt: publish kobrel/device/R61TB55555/link (5)false\r\n"),
                      std::string::npos)
                << t;
            EXPECT_TRUE(fakeClient.published.empty());
            EXPECT_EQ(fakeHost.boxes.size(), 1u);
            EXPECT_EQ(fakeHost.keys.size(), 4u) << "keys are not read while the link is up";
        } else {
            EXPECT_NE(t.find("quit key press!\n"), std::string::npos) << t;
            EXPECT_TRUE(fakeHost.keys.empty());
        }
        // Each iteration waited a little for the attempt, never more: in
        // pauses that double from 1 ms up to CONNECT_WAIT_MS in all.
        std::vector<unsigned> oneWait = attemptWaitPauses();
        ASSERT_GT(fakeHost.sleeps.size(), 1u) << c.label;
        for (size_t i = 1; i < fakeHost.sleeps.size(); i++)
            EXPECT_EQ(fakeHost.sleeps[i], oneWait[(i - 1) % oneWait.size()]) << c.label << " " << i;
        EXPECT_EQ((fakeHost.sleeps.size() - 1) % oneWait.size(), 0u) << c.label;
        TearDown();
    }
}

TEST_F(ConnectorTest, AFinishedAttemptHandsTheClientBackToTheSteps)
{
    fakeHost.holdThreads = true;
    fakeClient.loopResults = {MOSQ_ERR_CONN_LOST};
    int pauses = 0;
    // The attempt ends during the third pause (the first is the 10 ms one,
    // then 1 ms and 2 ms of the wait for the attempt): it is collected right
    // after it, not at the end of the wait.
    fakeHost.onSleep = [&] {
        if (++pauses == 3)
            fakeRunThreads();
    };
    fakeHost.keys = {'a', 'b', 'c', 'q'};
    mainLoop();
    EXPECT_EQ(fakeClient.reconnects, 1);
    EXPECT_EQ(fakeClient.loops, 4);  // the failed one, then three after the hand-back
    EXPECT_FALSE(fakeClient.touchedWhileAttemptRan);
    EXPECT_EQ(fakeHost.sleeps, (std::vector<unsigned>{10, 1, 2}));
    EXPECT_EQ(fakeClient.destroys, 1);
    EXPECT_FALSE(state.clientAbandoned);
}

TEST_F(ConnectorTest, AThreadThatCannotStartIsAFailedAttemptAndTriedAgain)
{
    fakeHost.threadStartFails = true;
    fakeClient.loopResults = {MOSQ_ERR_CONN_LOST};
    fakeHost.keys = {'a', 'b', 'q'};
    EXPECT_EQ(mainLoop(), MOSQ_ERR_ERRNO);
    std::string t = text();
    EXPECT_EQ(countOf(t, "connection error!\n"), 3) << t;
    EXPECT_EQ(countOf(t, "connection error: system error 11\n"), 1) << t;
    EXPECT_EQ(fakeClient.loops, 1);
}

// The pauses between attempts, from the moments (fake time, moved on by each
// pause) at which the attempts were made.
struct BackOffRun {
    std::vector<unsigned long long> attemptsAt;
    unsigned longestSleep = 0;
    unsigned long long startedAt;
};

static BackOffRun runBackOff(unsigned long long maxMs, int attempts)
{
    BackOffRun run;
    run.startedAt = fakeHost.monotonicMs;
    state.reconnectMaxMs = maxMs;
    int seen = 0;
    fakeHost.onSleep = [&] {
        // No sleep happens between an attempt and the check here: the
        // clock still reads the attempt's moment.
        for (; seen < fakeClient.reconnects; seen++)
            run.attemptsAt.push_back(fakeHost.monotonicMs);
        unsigned ms = fakeHost.sleeps.back();
        run.longestSleep = std::max(run.longestSleep, ms);
        fakeHost.monotonicMs += ms;
        if (fakeClient.reconnects >= attempts && fakeHost.keys.empty())
            fakeHost.keys.push_back('q');
    };
    mainLoop();
    return run;
}

TEST_F(ConnectorTest, TheBackOffDoublesToItsLongestWithJitterAndStartsAgainOnceAccepted)
{
    const int R = MOSQ_ERR_ERRNO;  // a refused TCP connection
    struct {
        const char *label;
        unsigned long long maxMs;
        std::vector<int> steps;           // results of the network steps
        std::vector<std::function<void()>> delivers;
        std::vector<int> attempts;        // results of the attempts
        std::vector<unsigned long long> pauses;  // before each attempt, before jitter
    } cases[] = {
        {"off: the fixed pause, no jitter", 0, {MOSQ_ERR_CONN_LOST}, {}, std::vector<int>(5, R),
         {10, 10, 10, 10, 10}},
        {"doubles up to its longest", 1000, {MOSQ_ERR_CONN_LOST}, {}, std::vector<int>(14, R),
         {10, 20, 40, 80, 160, 320, 640, 1000, 1000, 1000, 1000, 1000, 1000, 1000}},
        {"a longest of half an hour", 1800000, {MOSQ_ERR_CONN_LOST}, {}, std::vector<int>(19, R),
         {10, 20, 40, 80, 160, 320, 640, 1280, 2560, 5120, 10240, 20480, 40960, 81920, 163840,
          327680, 655360, 1310720, 1800000}},
        // The fourth attempt connects and the broker accepts; the loss of
        // that connection waits the shortest pause again.
        {"starts again after an accepted connection", 1000,
         {MOSQ_ERR_CONN_LOST, 0, MOSQ_ERR_CONN_LOST}, {[] {}, [] { connack(0); }, [] { dropped(7); }},
         {R, R, R, 0, R, R, R}, {10, 20, 40, 80, 10, 20, 40, 80}},
        // A connection the broker refuses was never accepted: the back-off
        // goes on.
        {"goes on after a refused CONNACK", 1000, {MOSQ_ERR_CONN_LOST, MOSQ_ERR_CONN_REFUSED},
         {[] {}, [] { connack(5); dropped(5); }}, {R, R, R, 0, R, R}, {10, 20, 40, 80, 160, 320, 640}},
    };
    for (const auto &c : cases) {
        SetUp();
        fakeClient.loopResults.assign(c.steps.begin(), c.steps.end());
        fakeClient.onLoop.assign(c.delivers.begin(), c.delivers.end());
        fakeClient.reconnectResults.assign(c.attempts.begin(), c.attempts.end());
        // Every attempt past the script fails too, so that the run goes on
        // in pauses until Q.
        for (int i = 0; i < 4; i++)
            fakeClient.reconnectResults.push_back(R);
        fakeClient.reconnectErrno = 111;
        BackOffRun run = runBackOff(c.maxMs, (int)c.pauses.size());
        ASSERT_GE(run.attemptsAt.size(), c.pauses.size()) << c.label;
        std::set<unsigned long long> atTheLongest;
        unsigned long long before = run.startedAt;  // when the first step failed
        for (size_t i = 0; i < c.pauses.size(); i++) {
            unsigned long long pause = run.attemptsAt[i] - before, base = c.pauses[i];
            before = run.attemptsAt[i];
            if (c.maxMs == 0) {
                EXPECT_EQ(pause, base) << c.label << ", pause " << i;
            } else {
                EXPECT_GE(pause, base - base / 4) << c.label << ", pause " << i;
                EXPECT_LE(pause, base + base / 4) << c.label << ", pause " << i;
            }
            if (base == c.maxMs)
                atTheLongest.insert(pause);
        }
        if (std::count(c.pauses.begin(), c.pauses.end(), c.maxMs) >= 5) {
            EXPECT_GT(atTheLongest.size(), 1u) << c.label << ": no jitter at the longest";
        }
        // The pause is waited in short sleeps, never in one long one.
        EXPECT_LE(run.longestSleep, (unsigned)CONNECT_WAIT_MS) << c.label;
        // One "connection error!" per failed step or attempt, not per
        // iteration of a pause.
        int failedSteps = 0, failedAttempts = 0;
        for (size_t i = 0; i < c.steps.size(); i++)
            failedSteps += c.steps[i] != 0;
        // The attempts that a pause followed; the last one with the fixed
        // pause was still out when Q ended the run.
        int collected = (int)run.attemptsAt.size();
        for (int i = 0; i < collected; i++)
            failedAttempts += i >= (int)c.attempts.size() || c.attempts[i] != 0;
        EXPECT_EQ(countOf(text(), "connection error!\n"), failedSteps + failedAttempts)
            << c.label << "\n" << text();
        TearDown();
    }
}

TEST_F(ConnectorTest, DuringALongPauseTheLoopServesWatchdogAndKeys)
{
    struct {
        const char *label;
        bool linkUp;  // and the watched program ends during the pause
    } cases[] = {
        {"quit key", false},
        {"watchdog", true},
    };
    for (const auto &c : cases) {
        SetUp();
        state.reconnectMaxMs = 30000;
        fakeClient.onLoop = {[&c] {
            if (c.linkUp) {
                connack(0);
                deliver(LINK, "true", false);
            }
            // As after many failed attempts (and a connection that came
            // up only briefly).
            state.reconnectPauseMs = 30000;
        }};
        fakeClient.loopResults = {MOSQ_ERR_CONN_LOST};
        int pauses = 0;
        fakeHost.onSleep = [&] {
            fakeHost.monotonicMs += fakeHost.sleeps.back();
            if (++pauses == 3 && c.linkUp)
                endWatchedProgram();
        };
        fakeHost.keys = {'x', 'x', 'x', 'q'};
        unsigned long long start = fakeHost.monotonicMs;
        EXPECT_EQ(mainLoop(), MOSQ_ERR_CONN_LOST) << c.label;
        // The run ended well inside the pause, which no attempt ended.
        EXPECT_LT(fakeHost.monotonicMs, start + 1000) << c.label;
        EXPECT_EQ(fakeClient.reconnects, 0) << c.label;
        for (unsigned ms : fakeHost.sleeps)
            EXPECT_LE(ms, (unsigned)CONNECT_WAIT_MS) << c.label;
        std::string t = text();
        EXPECT_EQ(countOf(t, "connection error!\n"), 1) << c.label << "\n" << t;
        if (c.linkUp) {
            EXPECT_NE(t.find("linkConnected but not findProcess\ndisconnZemto!\n"), std::string::npos)
                << t;
            EXPECT_EQ(fakeHost.boxes.size(), 1u) << c.label;
            EXPECT_EQ(fakeAlive("pask.exe"), 0) << c.label;
        } else {
            EXPECT_NE(t.find("quit key press!\n"), std::string::npos) << t;
            EXPECT_TRUE(fakeHost.keys.empty());
        }
        if (!c.linkUp) {
            // No attempt holds the client in a pause: it is destroyed, not left.
            EXPECT_EQ(fakeClient.destroys, 1);
            EXPECT_FALSE(state.clientAbandoned);
        }
        TearDown();
    }
}
