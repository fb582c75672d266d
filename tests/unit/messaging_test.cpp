// The device's message handling, the disconnect procedure, the watchdog and
// the main loop, over a fake client and a fake host.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/fake_mosquitto.h"
#include "messaging/messaging.h"
#include "messaging/topics.h"
#include "run/disconnect.h"
#include "run/main_loop.h"
#include "messaging/program_state.h"
#include "run/watchdog.h"

static const std::string P = "[2026-12-31 07:05:09.042] ";
static const std::string ACTION = "kobrel/device/R61TB55555/action";
static const std::string LINK = "kobrel/device/R61TB55555/link";
static const std::string NOTE = "kobrel/device/R61TB55555/note";

static int countOf(const std::string &haystack, const std::string &needle)
{
    int n = 0;
    for (size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1))
        n++;
    return n;
}

// The lines of the disconnect procedure, as the console shows them.
static std::string disconnectLines(void)
{
    return P + "disconnZemto!\n" + P + "mqtt: publish " + ACTION + " (7)disconn\r\n" + P +
           "mqtt: publish " + LINK + " (5)false\r\n";
}

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeHostReset();
        fakeClientReset();
        state = ProgramState();
        state.mosq = fakeClientHandle();
        strcpy(state.deviceId, "R61TB55555");
        strcpy(state.exeName, "pask.exe");
        formatSubscriptionFilter(state.mqttTopic, state.deviceId);
        fakeHost.processes = {{"pask.exe", 100, true, true}, {"pask.exe", 101, true, true}};
    }
    int disconnectRuns() const { return (int)fakeHost.boxes.size(); }
    // A message in one network step, and the main loop's step after it.
    void deliverStep(const std::string &topic, const std::string &payload, bool retain)
    {
        deliver(topic, payload, retain);
        runPendingDisconnect();
    }
};

TEST_F(DeviceTest, TopicTexts)
{
    char t[TOPIC_SIZE];
    formatDeviceTopic(t, "R61TB55555", "link");
    EXPECT_STREQ(t, "kobrel/device/R61TB55555/link");
    formatDeviceTopic(t, "@61TB00000", "action");
    EXPECT_STREQ(t, "kobrel/device/@61TB00000/action");
    formatSubscriptionFilter(t, "@61TB00000");
    EXPECT_STREQ(t, "kobrel/device/@61TB00000/+");
}

TEST_F(DeviceTest, PublishLogsAndSendsAtQosOneWithoutTheTerminatingZero)
{
    mqttPublish("link", "false", false);
    ASSERT_EQ(fakeClient.published.size(), 1u);
    const FakePublication &p = fakeClient.published[0];
    EXPECT_EQ(p.topic, LINK);
    EXPECT_EQ(p.payload, "false");
    EXPECT_EQ(p.qos, 1);
    EXPECT_FALSE(p.retain);
    EXPECT_EQ(fakeHost.out, P + "mqtt: publish " + LINK + " (5)false\r\n");
}

TEST_F(DeviceTest, MessageReactionsFollowTopicRetainAndExactPayload)
{
    struct {
        std::string topic, payload;
        bool retain, linkBefore;
        std::string lines;  // after the "mqtt: message" line
        bool linkAfter;
        int disconnects;
    } cases[] = {
        {ACTION, "disconn", true, false,
         P + "mqtt: action = disconn (retain=1)\n" + P + "mqtt: ignore retain msg\r\n", false, 0},
        {ACTION, "disconn", false, true, P + "mqtt: action = disconn (retain=0)\n" + disconnectLines(),
         false, 1},
        {ACTION, "Disconn", false, false, P + "mqtt: action = Disconn (retain=0)\n", false, 0},
        {ACTION, " disconn", false, false, P + "mqtt: action =  disconn (retain=0)\n", false, 0},
        {ACTION, "disconn ", false, false, P + "mqtt: action = disconn  (retain=0)\n", false, 0},
        {ACTION, "", false, false, P + "mqtt: action =  (retain=0)\n", false, 0},
        {ACTION, std::string("disconn\0tail", 12), false, false,
         P + "mqtt: action = disconn (retain=0)\n" + disconnectLines(), false, 1},
        {LINK, "true", true, false,
         P + "mqtt: link = true (retain=1)\n" + P + "mqtt: ignore retain msg\r\n", false, 0},
        {LINK, "false", true, true,
         P + "mqtt: link = false (retain=1)\n" + P + "mqtt: ignore retain msg\r\n", true, 0},
        {LINK, "true", false, false, P + "mqtt: link = true (retain=0)\n", true, 0},
        {LINK, "false", false, true, P + "mqtt: link = false (retain=0)\n", false, 0},
        {LINK, "TRUE", false, false, P + "mqtt: link = TRUE (retain=0)\n", false, 0},
        {LINK, "true ", false, true, P + "mqtt: link = true  (retain=0)\n", true, 0},
        {LINK, "", false, true, P + "mqtt: link =  (retain=0)\n", true, 0},
        {"kobrel/device/R61TB55555/status", "true", false, false, "", false, 0},
        {"kobrel/device/R61TB55555/link/extra", "true", false, false, "", false, 0},
        {"kobrel/device/R61TB55555/linked", "disconn", false, false, "", false, 0},
    };
    for (const auto &c : cases) {
        SetUp();
        state.linkConnected = c.linkBefore;
        deliverStep(c.topic, c.payload, c.retain);
        std::string shown = c.payload.substr(0, c.payload.find('\0'));
        std::string label = c.topic + " '" + shown + "' retain=" + std::to_string(c.retain);
        EXPECT_EQ(fakeHost.out, P + "mqtt: message " + c.topic + " = " + shown + "\n" + c.lines)
            << label;
        EXPECT_EQ(state.linkConnected, c.linkAfter) << label;
        EXPECT_EQ(disconnectRuns(), c.disconnects) << label;
    }
}

TEST_F(DeviceTest, BrokerTextWithControlBytesCannotForgeLines)
{
    deliver("kobrel/device/R61TB55555/note\r", "x\n[2026-01-01 00:00:00.000] disconnZemto!\n", false);
    EXPECT_EQ(fakeHost.out, P + "mqtt: message kobrel/device/R61TB55555/note\\x0D = "
                                "x\\x0A[2026-01-01 00:00:00.000] disconnZemto!\\x0A\n");
    fakeHost.out.clear();
    deliverStep(ACTION, "\x1b[2Kdisconn", false);
    EXPECT_EQ(fakeHost.out, P + "mqtt: message " + ACTION + " = \\x1B[2Kdisconn\n" + P +
                                "mqtt: action = \\x1B[2Kdisconn (retain=0)\n");
    EXPECT_EQ(disconnectRuns(), 0);
}

TEST_F(DeviceTest, DisconnectAnnouncesThenWarnsThenKills)
{
    int aliveDuringBox = -1;
    size_t publishedBeforeBox = 0;
    state.linkConnected = true;
    bool linkDuringBox = true;
    fakeHost.onBox = [&] {
        aliveDuringBox = fakeAlive("pask.exe");
        publishedBeforeBox = fakeClient.published.size();
        linkDuringBox = state.linkConnected;
    };
    disconnZemto();
    EXPECT_EQ(fakeHost.out, disconnectLines());
    // Our own "false" switches the watchdog off, whether or not its echo comes.
    EXPECT_FALSE(linkDuringBox);
    EXPECT_FALSE(state.linkConnected);
    ASSERT_EQ(fakeClient.published.size(), 2u);
    EXPECT_EQ(fakeClient.published[0].topic, ACTION);
    EXPECT_EQ(fakeClient.published[0].payload, "disconn");
    EXPECT_EQ(fakeClient.published[0].qos, 1);
    EXPECT_TRUE(fakeClient.published[0].retain);
    EXPECT_EQ(fakeClient.published[1].topic, LINK);
    EXPECT_EQ(fakeClient.published[1].payload, "false");
    EXPECT_FALSE(fakeClient.published[1].retain);
    ASSERT_EQ(fakeHost.boxes.size(), 1u);
    EXPECT_EQ(fakeHost.boxes[0].text, "Zemto Disconnnect!");
    EXPECT_EQ(fakeHost.boxes[0].caption, "Warning");
    EXPECT_TRUE(fakeHost.boxes[0].systemModal);
    EXPECT_EQ(publishedBeforeBox, 2u);
    EXPECT_EQ(aliveDuringBox, 2);
    EXPECT_EQ(fakeAlive("pask.exe"), 0);
}

// An instance the kill may not end is remembered for the run's exit status,
// and a later procedure that ends everything does not clear that.
TEST_F(DeviceTest, AnInstanceLeftRunningIsRememberedForTheRun)
{
    fakeHost.processes[0].killable = false;
    disconnZemto();
    EXPECT_TRUE(state.killRefused);
    EXPECT_EQ(fakeAlive("pask.exe"), 1);
    EXPECT_NE(fakeHost.out.find("killProcess: cannot end pask.exe (pid 100)\n"), std::string::npos);
    fakeHost.processes[0].killable = true;
    disconnZemto();
    EXPECT_EQ(fakeAlive("pask.exe"), 0);
    EXPECT_TRUE(state.killRefused);
}

TEST_F(DeviceTest, AKillThatEndsEveryInstanceLeavesTheRunsStatusAlone)
{
    disconnZemto();
    EXPECT_EQ(fakeAlive("pask.exe"), 0);
    EXPECT_FALSE(state.killRefused);
}

TEST_F(DeviceTest, TheCallbackOnlyNotesTheCommandAndTheLoopStepActsOnIt)
{
    // One instance the kill may not end: the second command finds
    // something left to end.
    fakeHost.processes[0].killable = false;
    deliver(ACTION, "disconn", false);
    deliver(ACTION, "disconn", false);  // a second command in the same step
    EXPECT_TRUE(fakeClient.published.empty());
    EXPECT_EQ(disconnectRuns(), 0);
    EXPECT_EQ(fakeAlive("pask.exe"), 2);
    runPendingDisconnect();
    EXPECT_EQ(disconnectRuns(), 2);
    EXPECT_EQ(fakeClient.published.size(), 4u);
    runPendingDisconnect();
    EXPECT_EQ(disconnectRuns(), 2);
}

TEST_F(DeviceTest, OwnEchoExpectationLapsesTwoSecondsAfterTheProcedure)
{
    // RESTART: the person starts the watched program again; STUBBORN: one
    // instance the kill may not end; LISTED: an ended instance stays listed.
    enum Kind { DISCONN, TWO_IN_ONE_STEP, RETAINED, WAIT, RECONNECT, PUBLISH_FAILS, RESTART, STUBBORN, LISTED };
    struct Step {
        Kind kind;
        unsigned long long ms;  // WAIT: time that passes; DISCONN: how long its box stays open
    };
    // A "disconn" within the window that finds nothing left to end is taken
    // for another instance's announcement (one instance per watched program
    // of the device): "siblings" counts those.
    struct {
        const char *label;
        std::vector<Step> steps;
        int runs, ignored, siblings;
    } cases[] = {
        {"the echo is ignored, the next command acts on the restarted program",
         {{DISCONN, 0}, {DISCONN, 0}, {RESTART, 0}, {DISCONN, 0}}, 2, 1, 0},
        {"a sibling's announcement with nothing running is ignored",
         {{DISCONN, 0}, {DISCONN, 0}, {DISCONN, 0}}, 1, 1, 1},
        {"a sibling's announcement at two seconds is still ignored",
         {{DISCONN, 0}, {DISCONN, 0}, {WAIT, 2000}, {DISCONN, 0}}, 1, 1, 1},
        {"after the window a command acts with nothing running",
         {{DISCONN, 0}, {DISCONN, 0}, {WAIT, 2001}, {DISCONN, 0}}, 2, 1, 0},
        {"an ended instance still listed counts as ended",
         {{LISTED, 0}, {DISCONN, 0}, {DISCONN, 0}, {DISCONN, 0}}, 1, 1, 1},
        {"an instance the kill may not end: each command acts",
         {{STUBBORN, 0}, {DISCONN, 0}, {DISCONN, 0}, {DISCONN, 0}}, 2, 1, 0},
        {"an echo at two seconds is still ours", {{DISCONN, 0}, {WAIT, 2000}, {DISCONN, 0}}, 1, 1, 0},
        {"a dropped echo: a command after two seconds acts", {{DISCONN, 0}, {WAIT, 2001}, {DISCONN, 0}}, 2, 0, 0},
        {"the box was open for a minute: counted from its end",
         {{DISCONN, 60000}, {WAIT, 1500}, {DISCONN, 0}}, 1, 1, 0},
        {"a lapsed echo does not count later",
         {{DISCONN, 0}, {WAIT, 3000}, {DISCONN, 0}, {DISCONN, 0}}, 2, 1, 0},
        {"two commands in one step: each acts while something is left, both echoes ignored",
         {{STUBBORN, 0}, {TWO_IN_ONE_STEP, 0}, {DISCONN, 0}, {DISCONN, 0}, {DISCONN, 0}}, 3, 2, 0},
        {"two in one step with nothing left after the first: the second is ignored",
         {{TWO_IN_ONE_STEP, 0}, {DISCONN, 0}}, 1, 1, 1},
        {"each echo is taken in turn",
         {{DISCONN, 0}, {DISCONN, 0}, {RESTART, 0}, {DISCONN, 0}, {DISCONN, 0}}, 2, 2, 0},
        {"a reconnection forgets the echo", {{DISCONN, 0}, {RECONNECT, 0}, {RESTART, 0}, {DISCONN, 0}}, 2, 0, 0},
        {"a failed announcement expects no echo",
         {{PUBLISH_FAILS, 0}, {DISCONN, 0}, {RESTART, 0}, {DISCONN, 0}}, 2, 0, 0},
        {"a retained copy is not the echo", {{DISCONN, 0}, {RETAINED, 0}, {DISCONN, 0}}, 1, 1, 0},
    };
    for (const auto &c : cases) {
        SetUp();
        unsigned long long boxMs = 0;
        unsigned long nextPid = 200;
        fakeHost.onBox = [&] { fakeHost.monotonicMs += boxMs; };
        for (const Step &step : c.steps) {
            switch (step.kind) {
            case DISCONN:
                boxMs = step.ms;
                deliverStep(ACTION, "disconn", false);
                break;
            case TWO_IN_ONE_STEP:
                deliver(ACTION, "disconn", false);
                deliverStep(ACTION, "disconn", false);
                break;
            case RETAINED:
                deliverStep(ACTION, "disconn", true);
                break;
            case WAIT:
                fakeHost.monotonicMs += step.ms;
                break;
            case RECONNECT:
                onConnect(fakeClientHandle(), NULL, 0);
                break;
            case PUBLISH_FAILS:
                fakeClient.publishResult = MOSQ_ERR_NO_CONN;
                break;
            case RESTART:
                fakeHost.processes.push_back({"pask.exe", nextPid++, true, true});
                break;
            case STUBBORN:
                fakeHost.processes[0].killable = false;
                break;
            case LISTED:
                fakeHost.killedStayListed = true;
                break;
            }
        }
        EXPECT_EQ(disconnectRuns(), c.runs) << c.label;
        EXPECT_EQ(countOf(fakeHost.out, "mqtt: ignore own announcement\r\n"), c.ignored) << c.label;
        EXPECT_EQ(countOf(fakeHost.out, "mqtt: ignore disconn: nothing left to end since the last procedure\r\n"),
                  c.siblings)
            << c.label;
    }
}

TEST_F(DeviceTest, ConnectLogsAndSubscribesWhateverTheResult)
{
    for (int rc : {0, 5}) {
        SetUp();
        onConnect(fakeClientHandle(), NULL, rc);
        EXPECT_EQ(fakeHost.out, P + "mqtt: connect, rc=" + std::to_string(rc) + "\n");
        EXPECT_EQ(fakeClient.subscribed, std::vector<std::string>{"kobrel/device/R61TB55555/+"});
    }
}

TEST_F(DeviceTest, DisconnectAndSubscribeLines)
{
    state.connectionAccepted = true;
    onDisconnect(fakeClientHandle(), NULL, 7);
    const int one[] = {0};
    onSubscribe(fakeClientHandle(), NULL, 1, 1, one);
    const int three[] = {1, 128, 2};
    onSubscribe(fakeClientHandle(), NULL, 9, 3, three);
    onSubscribe(fakeClientHandle(), NULL, 10, 0, NULL);
    EXPECT_EQ(fakeHost.out, P + "mqtt: disconnect (rc: 7)\r\n" + P +
                                "mqtt: subscribed (mid: 1): 0\r\n" + P +
                                "mqtt: subscribed (mid: 9): 1\r\n" + P + " 128" + P + " 2" + P +
                                "mqtt: subscribed (mid: 10): none\r\n");
}

TEST_F(DeviceTest, WatchdogActsOnlyWhileTheLinkIsUp)
{
    EXPECT_EQ(linkWatchdog(), WATCHDOG_KEYBOARD_READ);
    state.linkConnected = true;
    EXPECT_EQ(linkWatchdog(), WATCHDOG_KEYBOARD_NOT_READ);
    EXPECT_TRUE(fakeHost.out.empty());

    fakeHost.processes.clear();
    EXPECT_EQ(linkWatchdog(), WATCHDOG_END_RUN);
    EXPECT_EQ(fakeHost.out, P + "linkConnected but not findProcess\n" + disconnectLines());
    EXPECT_EQ(fakeClient.destroys, 1);
    EXPECT_EQ(state.mosq, nullptr);
}

TEST_F(DeviceTest, WatchdogTreatsAnUnreadableProcessListAsGone)
{
    state.linkConnected = true;
    fakeHost.snapshotFails = true;
    EXPECT_EQ(linkWatchdog(), WATCHDOG_END_RUN);
}

TEST_F(DeviceTest, MainLoopQuitsOnQOrQAfterConsumingOtherKeys)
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

TEST_F(DeviceTest, MainLoopReportsErrorsPausesAndReconnectsEveryTime)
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

TEST_F(DeviceTest, KeysWaitWhileTheLinkIsUpAndTheProgramRuns)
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

TEST_F(DeviceTest, LinkUpAndProgramGoneEndsTheRunWithTheStepResult)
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

TEST_F(DeviceTest, RemoteDisconnWithTheLinkUpRunsOnceBeforeTheWatchdogAndTheRunGoesOn)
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

TEST_F(DeviceTest, ARefusedSubscriptionIsReportedAndAskedForAgainUntilGranted)
{
    const int refused[] = {0x80}, granted[] = {0}, refusedV5[] = {0x87};
    struct {
        const char *label;
        const int *acks;
        bool refusedLine;
    } cases[] = {
        {"granted", granted, false},
        {"refused (3.1.1)", refused, true},
        {"refused (5)", refusedV5, true},
    };
    for (const auto &c : cases) {
        SetUp();
        onSubscribe(fakeClientHandle(), NULL, 1, 1, c.acks);
        std::string expected = P + "mqtt: subscribed (mid: 1): " + std::to_string(c.acks[0]) + "\r\n";
        if (c.refusedLine)
            expected += P + "mqtt: subscription refused by the broker, asking again in 5 s\r\n";
        EXPECT_EQ(fakeHost.out, expected) << c.label;
        fakeHost.monotonicMs += 5000;
        retrySubscription(MOSQ_ERR_SUCCESS);
        EXPECT_EQ(fakeClient.subscribed.size(), c.refusedLine ? 1u : 0u) << c.label;
    }

    // Through the main loop: asked again every 5 s, also when no answer
    // comes, until granted; then no more.
    SetUp();
    const unsigned long long start = fakeHost.monotonicMs;
    auto at = [start](unsigned long long ms) { return [start, ms] { fakeHost.monotonicMs = start + ms; }; };
    fakeClient.onLoop = {
        [] {
            const int acks[] = {0x80};
            onSubscribe(fakeClientHandle(), NULL, 1, 1, acks);
        },
        at(4999),  // too early
        at(5000),  // asked again; its answer is lost
        at(9999),
        at(10000),  // asked again
        [] {
            const int acks[] = {0};
            onSubscribe(fakeClientHandle(), NULL, 3, 1, acks);
        },
        at(60000),
    };
    fakeHost.keys = {'a', 'b', 'c', 'd', 'e', 'f', 'q'};
    EXPECT_EQ(mainLoop(), 0);
    EXPECT_EQ(fakeClient.subscribed, (std::vector<std::string>{"kobrel/device/R61TB55555/+",
                                                               "kobrel/device/R61TB55555/+"}));
    EXPECT_EQ(countOf(fakeHost.out, "mqtt: subscription refused"), 1);
}

TEST_F(DeviceTest, NoSubscriptionIsAskedForWhileTheConnectionIsRemade)
{
    struct {
        const char *label;
        std::function<void()> event;
        int stepResult;
    } cases[] = {
        {"failed network step", [] {}, MOSQ_ERR_CONN_LOST},
        {"disconnect", [] { onDisconnect(fakeClientHandle(), NULL, 7); }, MOSQ_ERR_SUCCESS},
        {"new connection", [] { onConnect(fakeClientHandle(), NULL, 0); }, MOSQ_ERR_SUCCESS},
    };
    for (const auto &c : cases) {
        SetUp();
        onConnect(fakeClientHandle(), NULL, 0);  // a connection the broker accepted
        const int refused[] = {0x80};
        onSubscribe(fakeClientHandle(), NULL, 1, 1, refused);
        c.event();
        size_t before = fakeClient.subscribed.size();
        fakeHost.monotonicMs += 60000;
        retrySubscription(c.stepResult);
        retrySubscription(MOSQ_ERR_SUCCESS);
        EXPECT_EQ(fakeClient.subscribed.size(), before) << c.label;
    }
}

TEST_F(DeviceTest, PayloadsOverSixtyFourKiBAreShownCutWithTheirWholeLength)
{
    const size_t KiB64 = 64 * 1024, MiB64 = 64u << 20;
    const std::string cut = " \xE2\x80\xA6 (";
    std::string escapedOnes;
    for (size_t i = 0; i < KiB64; i++)
        escapedOnes += "\\x01";
    struct {
        const char *label;
        std::string topic;
        std::string head;  // the payload: head, fill bytes of fillByte, tail
        size_t fill;
        char fillByte;
        std::string tail;
        std::string shown;  // in the message line, after " = "
        int runs;
        bool linkAfter;
    } cases[] = {
        {"64 KiB: whole", NOTE, "", KiB64, 'a', "", std::string(KiB64, 'a'), 0, false},
        {"one byte more: cut", NOTE, "", KiB64 + 1, 'a', "", std::string(KiB64, 'a') + cut + "65537 bytes)", 0,
         false},
        {"64 MiB", NOTE, "", MiB64, 'a', "", std::string(KiB64, 'a') + cut + "67108864 bytes)", 0, false},
        {"control bytes: the first 64 KiB escaped", NOTE, "", KiB64 + 10, '\x01', "",
         escapedOnes + cut + "65546 bytes)", 0, false},
        {"a zero byte after the cut: the whole length counts", NOTE, "", KiB64 + 5, 'a',
         std::string("\0tail", 5), std::string(KiB64, 'a') + cut + "65546 bytes)", 0, false},
        {"disconn and 64 MiB more is no command", ACTION, "disconn", MiB64, 'x', "",
         "disconn" + std::string(KiB64 - 7, 'x') + cut + "67108871 bytes)", 0, false},
        {"disconn, a zero byte, 64 MiB: the command", ACTION, std::string("disconn\0", 8), MiB64, 'x', "",
         "disconn", 1, false},
        {"true, a zero byte, 64 MiB: the link is up", LINK, std::string("true\0", 5), MiB64, 'x', "", "true",
         0, true},
    };
    for (const auto &c : cases) {
        SetUp();
        deliverStep(c.topic, c.head + std::string(c.fill, c.fillByte) + c.tail, false);
        size_t end = fakeHost.out.find('\n');
        ASSERT_NE(end, std::string::npos) << c.label;
        EXPECT_EQ(fakeHost.out.substr(0, end + 1), P + "mqtt: message " + c.topic + " = " + c.shown + "\n")
            << c.label;
        if (c.topic != NOTE) {
            EXPECT_NE(fakeHost.out.find(" = " + c.shown + " (retain=0)\n", end), std::string::npos) << c.label;
        }
        EXPECT_EQ(disconnectRuns(), c.runs) << c.label;
        EXPECT_EQ(state.linkConnected, c.linkAfter) << c.label;
    }
}
