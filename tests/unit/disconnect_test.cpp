// The disconnect procedure: announce, warn, then end the watched program.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <string.h>

#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/fake_mosquitto.h"
#include "run/disconnect.h"
#include "messaging/program_state.h"
#include "unit/logic_fixture.h"

class DisconnectTest : public LogicTest {};

TEST_F(DisconnectTest, DisconnectAnnouncesThenWarnsThenKills)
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
TEST_F(DisconnectTest, AnInstanceLeftRunningIsRememberedForTheRun)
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

TEST_F(DisconnectTest, AKillThatEndsEveryInstanceLeavesTheRunsStatusAlone)
{
    disconnZemto();
    EXPECT_EQ(fakeAlive("pask.exe"), 0);
    EXPECT_FALSE(state.killRefused);
}
