// Connection attempts off the main loop, honest connection reports and the
// client identifier, over a fake client and a fake host.
#include <gtest/gtest.h>
#include <errno.h>
#include <mosquitto.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/fake_mosquitto.h"
#include "messaging/messaging.h"
#include "messaging/topics.h"
#include "run/client_id.h"
#include "run/connector.h"
#include "run/main_loop.h"
#include "run/program_state.h"

static const std::string P = "[2026-12-31 07:05:09.042] ";
static const std::string LINK = "kobrel/device/R61TB55555/link";

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeHostReset();
        fakeClientReset();
        noteConnectionReason("");
        state = ProgramState();
        state.mosq = fakeClientHandle();
        strcpy(state.deviceId, "R61TB55555");
        strcpy(state.exeName, "pask.exe");
        strcpy(state.brokerHost, "broker.example.org");
        formatSubscriptionFilter(state.mqttTopic, state.deviceId);
        fakeHost.processes = {{"pask.exe", 100, true, true}};
    }
    void TearDown() override
    {
        // An attempt left running at the end of a run: let it end, as the
        // process would, and take its record back.
        fakeRunThreads();
        int rc, error;
        if (connectAttemptPending())
            connectAttemptCollect(0, &rc, &error);
    }
    // The output without time prefixes.
    static std::string text(void)
    {
        std::string out = fakeHost.out;
        for (size_t pos = 0; (pos = out.find(P)) != std::string::npos;)
            out.erase(pos, P.size());
        return out;
    }
};

static int countOf(const std::string &haystack, const std::string &needle)
{
    int n = 0;
    for (size_t pos = haystack.find(needle); pos != std::string::npos;
         pos = haystack.find(needle, pos + needle.size()))
        n++;
    return n;
}

// What the broker does in one network step, and what that step returns.
struct Step {
    std::function<void()> delivers;
    int result;
};

static void connack(int rc) { onConnect(fakeClientHandle(), NULL, rc); }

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
static void dropped(int rc) { onDisconnect(fakeClientHandle(), NULL, rc); }

TEST_F(ConnectionTest, OnlyAcceptedConnectionsGoDownAndTheRunResultSaysWhatHappened)
{
    struct {
        const char *label;
        std::vector<Step> steps;  // then Q
        std::vector<std::string> mustSay, mustNotSay;
        int result;
    } cases[] = {
        {"accepted, then lost",
         {{[] { connack(0); }, 0}, {[] { dropped(7); }, MOSQ_ERR_CONN_LOST}},
         {"mqtt: connect, rc=0\n", "mqtt: disconnect (rc: 7)\r\nconnection error!\n"
                                   "connection error: The connection was lost.\n"},
         {},
         MOSQ_ERR_CONN_LOST},
        {"CONNACK refused",
         {{[] { connack(5); dropped(5); }, MOSQ_ERR_CONN_REFUSED}},
         {"mqtt: connect, rc=5\nconnection error!\n"
          "connection error: Connection Refused: not authorised.\n"},
         {"mqtt: disconnect"},
         MOSQ_ERR_CONN_REFUSED},
        {"no CONNACK within the keep-alive",
         {{[] {}, 0}, {[] { dropped(MOSQ_ERR_KEEPALIVE); }, MOSQ_ERR_KEEPALIVE}},
         {"connection error!\nconnection error: the broker did not answer the connection "
          "request within the keep-alive\n"},
         {"mqtt: disconnect", "mqtt: connect"},
         MOSQ_ERR_KEEPALIVE},
        // After the loss the reconnection's TCP connection stands, but the
        // broker never accepts it: the steps that succeed meanwhile do not
        // make the run a success.
        {"lost, then a new connection that is never accepted",
         {{[] { connack(0); }, 0}, {[] { dropped(7); }, MOSQ_ERR_CONN_LOST}, {[] {}, 0}, {[] {}, 0}},
         {"mqtt: disconnect (rc: 7)\r\n"},
         {},
         MOSQ_ERR_CONN_LOST},
        {"lost, then accepted again",
         {{[] { connack(0); }, 0}, {[] { dropped(7); }, MOSQ_ERR_CONN_LOST}, {[] { connack(0); }, 0}},
         {"mqtt: disconnect (rc: 7)\r\n"},
         {},
         0},
        {"a keep-alive loss of an accepted connection",
         {{[] { connack(0); }, 0}, {[] { dropped(MOSQ_ERR_KEEPALIVE); }, MOSQ_ERR_KEEPALIVE}},
         {"mqtt: disconnect (rc: 19)\r\nconnection error!\n"
          "connection error: the broker did not answer within the keep-alive\n"},
         {},
         MOSQ_ERR_KEEPALIVE},
    };
    for (const auto &c : cases) {
        SetUp();
        for (const Step &s : c.steps) {
            fakeClient.onLoop.push_back(s.delivers);
            fakeClient.loopResults.push_back(s.result);
            fakeHost.keys.push_back('x');
        }
        fakeHost.keys.back() = 'q';
        EXPECT_EQ(mainLoop(), c.result) << c.label;
        std::string t = text();
        for (const std::string &s : c.mustSay)
            EXPECT_NE(t.find(s), std::string::npos) << c.label << ": " << s << "\n" << t;
        for (const std::string &s : c.mustNotSay)
            EXPECT_EQ(t.find(s), std::string::npos) << c.label << ": " << s << "\n" << t;
        TearDown();
    }
}

TEST_F(ConnectionTest, TheReasonFollowsOnlyWhenItChanges)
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

TEST_F(ConnectionTest, ANotedReasonTakesThePlaceOfTheLibrarysOnce)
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

TEST_F(ConnectionTest, AReasonNotedBeforeAnAcceptedConnectionIsForgotten)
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

TEST_F(ConnectionTest, WhileAnAttemptRunsTheLoopServesWatchdogAndKeysAndLeavesTheClientAlone)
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
                fakeHost.processes[0].alive = false;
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

TEST_F(ConnectionTest, AFinishedAttemptHandsTheClientBackToTheSteps)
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

TEST_F(ConnectionTest, AThreadThatCannotStartIsAFailedAttemptAndTriedAgain)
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

TEST_F(ConnectionTest, PublishingWhileAnAttemptHoldsTheClientLogsAndFails)
{
    fakeHost.holdThreads = true;
    connectAttemptStart(false);
    EXPECT_EQ(mqttPublish("link", "false", false), MOSQ_ERR_NO_CONN);
    EXPECT_EQ(text(), "mqtt: publish kobrel/device/R61TB55555/link (5)false\r\n");
    EXPECT_TRUE(fakeClient.published.empty());
    EXPECT_FALSE(fakeClient.touchedWhileAttemptRan);
}

TEST(ClientId, FitsEveryBrokerStaysTheSameAndTellsRunsAndChecksApart)
{
    struct {
        const char *device, *exe, *identity;
        const char *prefix;  // the device's letters and digits
    } cases[] = {
        {"R61TB55555", "pask.exe", "3d1219c7\npc-1", "R61TB55555"},
        {"R61TB55555", "pask.exe", "3d1219c7\npc-2", "R61TB55555"},   // a cloned PC
        {"R61TB55555", "other.exe", "3d1219c7\npc-1", "R61TB55555"},  // another program
        {"R61TB55556", "pask.exe", "3d1219c7\npc-1", "R61TB55556"},
        {"@61TB00000", "pask.exe", "3d1219c7\npc-1", "61TB00000"},
        {"Ger\xc3\xa4t-7", "pask.exe", "3d1219c7\npc-1", "Gert7"},
        {"ABCDEFGHIJKLMNO", "pask.exe", "", "ABCDEFGHIJKL"},
        {"@@@", "pask.exe", "", ""},
        {"R61TB55555", "pask.ex", "e\n3d1219c7\npc-1", "R61TB55555"},  // parts do not run together
    };
    std::set<std::string> seen;
    for (const auto &c : cases) {
        char id[CLIENT_ID_SIZE], again[CLIENT_ID_SIZE];
        formatClientId(id, c.device, c.exe, c.identity);
        formatClientId(again, c.device, c.exe, c.identity);
        std::string s = id;
        EXPECT_EQ(s, again) << c.device;
        EXPECT_GE(s.size(), 1u);
        EXPECT_LE(s.size(), 23u) << s;
        EXPECT_EQ(s.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                  std::string::npos)
            << s;
        EXPECT_EQ(s.rfind(c.prefix, 0), 0u) << s;
        EXPECT_EQ(s.size(), strlen(c.prefix) + CLIENT_ID_HASH_CHARS) << s;
        EXPECT_TRUE(seen.insert(s).second) << "two runs share " << s;

        // A check's: as stable and as safe for every broker, never one of
        // a run, and still showing the device.
        char check[CLIENT_ID_SIZE], checkAgain[CLIENT_ID_SIZE];
        formatCheckClientId(check, c.device, c.exe, c.identity);
        formatCheckClientId(checkAgain, c.device, c.exe, c.identity);
        std::string k = check;
        EXPECT_EQ(k, checkAgain) << c.device;
        EXPECT_LE(k.size(), 23u) << k;
        EXPECT_EQ(k.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                  std::string::npos)
            << k;
        EXPECT_EQ(k.rfind(c.prefix, 0), 0u) << k;
        EXPECT_EQ(k.substr(k.size() - 3), "chk") << k;
        EXPECT_EQ(k.size(), std::min<size_t>(strlen(c.prefix) + CLIENT_ID_HASH_CHARS, 20) + 3) << k;
        EXPECT_TRUE(seen.insert(k).second) << "a check shares " << k;
        // Not the run's identifier with its end replaced: the hash differs.
        size_t kept = std::min<size_t>(s.size(), 20);
        EXPECT_NE(k.substr(0, kept), s.substr(0, kept)) << k << " " << s;
    }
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

TEST_F(ConnectionTest, TheBackOffDoublesToItsLongestWithJitterAndStartsAgainOnceAccepted)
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

TEST_F(ConnectionTest, DuringALongPauseTheLoopServesWatchdogAndKeys)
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
                fakeHost.processes[0].alive = false;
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

TEST_F(ConnectionTest, PresenceGoesOutAfterTheStepAndTheGoodbyeBeforeTheDisconnect)
{
    static const std::string STATUS = "kobrel/device/R61TB55555/status";
    struct {
        const char *label;
        const char *statusTopic;
        std::vector<Step> steps;  // then Q, unless the run ends before
        // The payloads on STATUS (QoS 1, retained); "<topic> <payload>" for others.
        std::vector<std::string> published;
        int disconnects;
        bool holdAttempt = false;
    } cases[] = {
        {"online after the connection, offline before the disconnect at Q",
         STATUS.c_str(),
         {{[] {
              connack(0);
              // Nothing is written from inside the callback.
              EXPECT_TRUE(fakeClient.published.empty());
          },
           0}},
         {"online", "offline"},
         1},
        {"off: nothing new, no disconnect", "", {{[] { connack(0); }, 0}}, {}, 0},
        {"a live offline while connected is answered, a retained one is not",
         STATUS.c_str(),
         {{[] { connack(0); }, 0},
          {[] { deliver(STATUS, "offline", true); }, 0},
          {[] { deliver(STATUS, "offline", false); }, 0},
          {[] { deliver(STATUS, "online", false); }, 0}},
         {"online", "online", "offline"},
         1},
        {"online again after each accepted reconnection",
         STATUS.c_str(),
         {{[] { connack(0); }, 0}, {[] { dropped(7); }, MOSQ_ERR_CONN_LOST}, {[] { connack(0); }, 0}},
         {"online", "online", "offline"},
         1},
        {"connection lost, not accepted again: no goodbye",
         STATUS.c_str(),
         {{[] { connack(0); }, 0}, {[] { dropped(7); }, MOSQ_ERR_CONN_LOST}, {[] {}, 0}},
         {"online"},
         0},
        {"a refused connection: nothing",
         STATUS.c_str(),
         {{[] { connack(5); dropped(5); }, MOSQ_ERR_CONN_REFUSED}},
         {},
         0},
        {"status messages are neither commands nor link reports",
         STATUS.c_str(),
         {{[] { connack(0); }, 0},
          {[] {
              deliver(STATUS, "true", false);
              deliver(STATUS, "disconn", false);
              deliver(STATUS, "false", false);
          },
           0}},
         {"online", "offline"},
         1},
        {"Q while an attempt holds the client: left to the will",
         STATUS.c_str(),
         {{[] { connack(0); }, MOSQ_ERR_CONN_LOST}},
         {},
         0,
         true},
        {"the watchdog's end: its announcement, then offline",
         STATUS.c_str(),
         {{[] {
              connack(0);
              deliver(LINK, "true", false);
              fakeHost.processes[0].alive = false;
          },
           0}},
         {"online", "kobrel/device/R61TB55555/action disconn", "kobrel/device/R61TB55555/link false",
          "offline"},
         1},
    };
    for (const auto &c : cases) {
        SetUp();
        strcpy(state.statusTopic, c.statusTopic);
        fakeHost.holdThreads = c.holdAttempt;
        for (const Step &s : c.steps) {
            fakeClient.onLoop.push_back(s.delivers);
            fakeClient.loopResults.push_back(s.result);
            fakeHost.keys.push_back('x');
        }
        fakeHost.keys.push_back('q');
        mainLoop();
        std::vector<std::string> published;
        for (const FakePublication &p : fakeClient.published) {
            if (p.topic == STATUS) {
                published.push_back(p.payload);
                EXPECT_EQ(p.qos, 1) << c.label;
                EXPECT_TRUE(p.retain) << c.label;
            } else {
                published.push_back(p.topic + " " + p.payload);
            }
        }
        EXPECT_EQ(published, c.published) << c.label;
        EXPECT_EQ(fakeClient.disconnects, c.disconnects) << c.label;
        if (c.disconnects) {
            EXPECT_EQ(fakeClient.publishedAtDisconnect, fakeClient.published.size()) << c.label;
        }
        EXPECT_FALSE(fakeClient.touchedWhileAttemptRan) << c.label;
        EXPECT_FALSE(state.linkConnected && fakeHost.processes[0].alive) << c.label;
        EXPECT_EQ(state.pendingDisconnects, 0) << c.label;
        std::string t = text();
        EXPECT_EQ(countOf(t, "disconnZemto!\n"), c.published.size() == 4 ? 1 : 0) << c.label << "\n" << t;
        TearDown();
    }
}

// The network step waits on the socket and, while the link is up, on the
// watched program found last; it reads, writes and keeps the connection
// alive only as the wait says, and the program's end alone ends the run
// through the watchdog, with nothing read.
TEST_F(ConnectionTest, TheStepWaitsForTheFoundProgramWhileTheLinkIsUpAndActsOnWhatWokeIt)
{
    fakeHost.processes = {{"other.exe", 99, true, true}, {"pask.exe", 100, true, true}};
    fakeClient.onLoop = {[] {
        connack(0);
        deliver(LINK, "true", false);
    }};
    fakeHost.wakes = {HOST_WAKE_READ, 0, HOST_WAKE_WRITE, HOST_WAKE_PROCESS};
    int waits = 0;
    fakeHost.onWait = [&] {
        waits++;
        fakeClient.wantWrite = waits == 2;  // output queued for the third step
        if (waits == 4)
            fakeHost.processes[1].alive = false;
    };
    EXPECT_EQ(mainLoop(), MOSQ_ERR_SUCCESS);

    EXPECT_EQ(fakeHost.watchedAtWait, (std::vector<unsigned long>{0, 100, 100, 100}));
    EXPECT_EQ(fakeHost.wantWriteAtWait, (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(fakeClient.loops, 1);
    EXPECT_EQ(fakeClient.writes, 1);
    EXPECT_EQ(fakeClient.miscs, 4);
    std::string t = text();
    EXPECT_NE(t.find("linkConnected but not findProcess\ndisconnZemto!\n"), std::string::npos) << t;
    EXPECT_EQ(fakeHost.boxes.size(), 1u);
    // The run's end no longer watches it.
    EXPECT_EQ(countOf(t, "linkConnected but not findProcess"), 1);
}

TEST_F(ConnectionTest, AWaitThatFailsIsAFailedStepAndOneCutShortBySignalIsNot)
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
