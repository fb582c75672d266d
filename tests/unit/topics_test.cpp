// The device's topic texts.
#include <gtest/gtest.h>

#include "messaging/topics.h"

TEST(Topics, TheDeviceTopicsAndTheSubscriptionFilter)
{
    char t[TOPIC_SIZE];
    formatDeviceTopic(t, "R61TB55555", "link");
    EXPECT_STREQ(t, "kobrel/device/R61TB55555/link");
    formatDeviceTopic(t, "@61TB00000", "action");
    EXPECT_STREQ(t, "kobrel/device/@61TB00000/action");
    formatSubscriptionFilter(t, "@61TB00000");
    EXPECT_STREQ(t, "kobrel/device/@61TB00000/+");
}
