// The device's message handling, the disconnect procedure, the watchdog and
// the main loop, over a fake client and a fake host.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <string.h>

#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/fake_mosquitto.h"
#include "messaging/messaging.h"
#include "messaging/topics.h"
#include "run/disconnect.h"
#include "run/main_loop.h"
#include "run/program_state.h"
#include "run/watchdog.h"

static const std::string P = "[2026-12-31 07:05:09.042] ";
static const std::string ACTION = "kobrel/device/R61TB55555/action";
static const std::string LINK = "kobrel/device/R61TB55555/link";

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
         true, 1},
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
        deliver(c.topic, c.payload, c.retain);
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
    deliver(ACTION, "\x1b[2Kdisconn", false);
    EXPECT_EQ(fakeHost.out, P + "mqtt: message " + ACTION + " = \\x1B[2Kdisconn\n" + P +
                                "mqtt: action = \\x1B[2Kdisconn (retain=0)\n");
    EXPECT_EQ(disconnectRuns(), 0);
}

TEST_F(DeviceTest, DisconnectAnnouncesThenWarnsThenKills)
{
    int aliveDuringBox = -1;
    size_t publishedBeforeBox = 0;
    fakeHost.onBox = [&] {
        aliveDuringBox = fakeAlive("pask.exe");
        publishedBeforeBox = fakeClient.published.size();
    };
    disconnZemto();
    EXPECT_EQ(fakeHost.out, disconnectLines());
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

TEST_F(DeviceTest, OwnAnnouncementEchoDoesNotRunTheProcedureAgainButRemoteOnesDo)
{
    deliver(ACTION, "disconn", false);  // remote
    EXPECT_EQ(disconnectRuns(), 1);
    deliver(ACTION, "disconn", false);  // the broker handing back our own
    deliver(LINK, "false", false);
    EXPECT_EQ(disconnectRuns(), 1);
    EXPECT_NE(fakeHost.out.find("mqtt: ignore own announcement\r\n"), std::string::npos);
    deliver(ACTION, "disconn", false);  // remote again, later
    EXPECT_EQ(disconnectRuns(), 2);
    deliver(ACTION, "disconn", false);  // its echo
    EXPECT_EQ(disconnectRuns(), 2);
}

TEST_F(DeviceTest, AReconnectionForgetsEchoesThatCanNoLongerCome)
{
    deliver(ACTION, "disconn", false);
    EXPECT_EQ(disconnectRuns(), 1);
    onConnect(fakeClientHandle(), NULL, 0);  // echo lost with the old connection
    deliver(ACTION, "disconn", false);       // so this one is the remote side's
    EXPECT_EQ(disconnectRuns(), 2);
}

TEST_F(DeviceTest, AFailedAnnouncementExpectsNoEcho)
{
    fakeClient.publishResult = MOSQ_ERR_NO_CONN;
    deliver(ACTION, "disconn", false);
    deliver(ACTION, "disconn", false);
    EXPECT_EQ(disconnectRuns(), 2);
}

TEST_F(DeviceTest, RetainedDisconnDoesNotConsumeAnExpectedEcho)
{
    deliver(ACTION, "disconn", false);
    deliver(ACTION, "disconn", true);   // an old retained copy
    deliver(ACTION, "disconn", false);  // the echo
    EXPECT_EQ(disconnectRuns(), 1);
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
    EXPECT_EQ(linkWatchdog(), WATCHDOG_IDLE);
    state.linkConnected = true;
    EXPECT_EQ(linkWatchdog(), WATCHDOG_RUNNING);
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

TEST_F(DeviceTest, RemoteDisconnWithTheLinkUpEndsInASecondProcedureByTheWatchdog)
{
    fakeClient.onLoop = {
        [] { deliver(LINK, "true", false); },
        [] { deliver(ACTION, "disconn", false); },
    };
    EXPECT_EQ(mainLoop(), 0);
    EXPECT_EQ(disconnectRuns(), 2);
    EXPECT_NE(fakeHost.out.find("linkConnected but not findProcess\n"), std::string::npos);
}
