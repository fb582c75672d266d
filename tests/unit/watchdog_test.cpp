// The link watchdog: while the link is up, the watched program must run.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <string.h>

#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/fake_mosquitto.h"
#include "messaging/program_state.h"
#include "run/watchdog.h"
#include "unit/logic_fixture.h"

class WatchdogTest : public LogicTest {};

TEST_F(WatchdogTest, WatchdogActsOnlyWhileTheLinkIsUp)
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

TEST_F(WatchdogTest, WatchdogTreatsAnUnreadableProcessListAsGone)
{
    state.linkConnected = true;
    fakeHost.snapshotFails = true;
    EXPECT_EQ(linkWatchdog(), WATCHDOG_END_RUN);
}
