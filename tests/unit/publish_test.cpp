// Publications to the device's own topics.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <string.h>

#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/fake_mosquitto.h"
#include "messaging/messaging.h"
#include "messaging/program_state.h"
#include "run/connector.h"
#include "run/main_loop.h"
#include "run/watchdog.h"
#include "unit/logic_fixture.h"

class PublishTest : public LogicTest {};

TEST_F(PublishTest, PublishLogsAndSendsAtQosOneWithoutTheTerminatingZero)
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

TEST_F(PublishTest, PublishingWhileAnAttemptHoldsTheClientLogsAndFails)
{
    fakeHost.holdThreads = true;
    connectAttemptStart(false);
    EXPECT_EQ(mqttPublish("link", "false", false), MOSQ_ERR_NO_CONN);
    EXPECT_EQ(text(), "mqtt: publish kobrel/device/R61TB55555/link (5)false\r\n");
    EXPECT_TRUE(fakeClient.published.empty());
    EXPECT_FALSE(fakeClient.touchedWhileAttemptRan);
}

// The run's end, by the watchdog or by Q after a remote "disconn": the
// client goes only once the broker has acknowledged what it was handed, the
// connection is gone or the bound is reached, and takes no more messages.
TEST_F(PublishTest, TheRunsEndWaitsUntilTheBrokerHasItsPublications)
{
    struct {
        const char *label;
        bool byQuit;
        bool accepted;
        std::vector<Step> steps;  // after the end has begun
        int endSteps;             // the steps it took
    } cases[] = {
        {"acknowledged at the third step",
         false,
         true,
         {{[] { deliver(ACTION, "disconn", false); }, 0},
          {[] { deliver(LINK, "true", false); }, 0},
          {[] {
               EXPECT_EQ(fakeClient.destroys, 0);
               fakeClient.acknowledges = true;
           },
           0}},
         3},
        {"Q after a remote disconn, acknowledged at once",
         true,
         true,
         {{[] { fakeClient.acknowledges = true; }, 0}},
         1},
        {"the connection goes", false, true, {{[] {}, 0}, {[] { dropped(7); }, MOSQ_ERR_CONN_LOST}}, 2},
        {"never acknowledged: five seconds of steps at most", false, true, {}, 50},
        {"no accepted connection: nothing to wait for", false, false, {}, 0},
    };
    for (const auto &c : cases) {
        SetUp();
        state.connectionAccepted = c.accepted;
        int before = 0;
        if (c.byQuit) {
            fakeClient.onLoop.push_back([] { deliver(ACTION, "disconn", false); });
            fakeClient.loopResults.push_back(0);
            fakeHost.keys.push_back('q');
            before = 1;
        } else {
            state.linkConnected = true;
            endWatchedProgram();
        }
        for (const Step &s : c.steps) {
            fakeClient.onLoop.push_back(s.delivers);
            fakeClient.loopResults.push_back(s.result);
        }
        if (c.byQuit)
            mainLoop();
        else
            EXPECT_EQ(linkWatchdog(), WATCHDOG_END_RUN) << c.label;
        EXPECT_EQ(fakeClient.loops - before, c.endSteps) << c.label;
        EXPECT_EQ(fakeClient.destroys, 1) << c.label;
        EXPECT_EQ(fakeClient.published.size(), 2u) << c.label;
        std::string t = text();
        EXPECT_EQ(t.find("mqtt: message", t.find("disconnZemto!")), std::string::npos) << c.label << t;
        EXPECT_EQ(disconnectRuns(), 1) << c.label;
        TearDown();
    }
}
