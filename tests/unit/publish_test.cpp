// Publications to the device's own topics.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <string.h>

#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/fake_mosquitto.h"
#include "messaging/messaging.h"
#include "run/connector.h"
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
