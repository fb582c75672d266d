// The warning box where nobody can see one: the disconnect procedure says
// so in a line and goes on at once to the kill, on both of its roads.
#include <gtest/gtest.h>
#include <mosquitto.h>

#include <string>

#include "fakes/fake_host.h"
#include "fakes/fake_mosquitto.h"
#include "logic_fixture.h"
#include "run/disconnect.h"
#include "run/main_loop.h"
#include "messaging/program_state.h"

static const std::string NOT_SHOWN =
    "the box \"Zemto Disconnnect!\" cannot be shown: this process has no desktop a person sees\n";

class HiddenDesktopTest : public LogicTest {
protected:
    void SetUp() override
    {
        LogicTest::SetUp();
        fakeHost.desktopVisible = false;
    }
};

TEST_F(HiddenDesktopTest, TheProcedureAnnouncesSaysTheBoxCouldNotBeShownAndKillsAtOnce)
{
    // Anything that waits inside the procedure would show here.
    int waits = 0;
    fakeHost.onSleep = [&] { waits++; };
    fakeHost.onWait = [&] { waits++; };
    disconnZemto();
    EXPECT_TRUE(fakeHost.boxes.empty());
    EXPECT_EQ(waits, 0);
    ASSERT_EQ(fakeClient.published.size(), 2u);
    EXPECT_EQ(fakeClient.published[0].payload, "disconn");
    EXPECT_EQ(fakeClient.published[1].payload, "false");
    EXPECT_EQ(fakeAlive("pask.exe"), 0);
    EXPECT_FALSE(state.killRefused);
    // The line stands where the box would have been: after the
    // announcement, which the person at the other end reads instead.
    size_t announced = fakeHost.out.find("mqtt: publish " + LINK + " (5)false\r\n");
    size_t notShown = fakeHost.out.find(NOT_SHOWN);
    ASSERT_NE(announced, std::string::npos) << fakeHost.out;
    ASSERT_NE(notShown, std::string::npos) << fakeHost.out;
    EXPECT_LT(announced, notShown);
}

// The watchdog's road ends the run as it does once a box is dismissed; a
// remote "disconn" kills and the run goes on to the quit key.
TEST_F(HiddenDesktopTest, BothRoadsOfTheProcedureGoOnWithoutABox)
{
    fakeClient.onLoop = {
        [] { deliver(LINK, "true", false); },
        [] { fakeHost.processes.clear(); },
    };
    fakeClient.loopResults = {0, MOSQ_ERR_CONN_LOST};
    EXPECT_EQ(mainLoop(), MOSQ_ERR_CONN_LOST);
    EXPECT_EQ(fakeClient.destroys, 1);
    EXPECT_NE(fakeHost.out.find(NOT_SHOWN), std::string::npos) << fakeHost.out;

    SetUp();
    fakeHost.keys = {'q'};
    fakeClient.onLoop = {
        [] { deliver(LINK, "true", false); },
        [] { deliver(ACTION, "disconn", false); },
    };
    EXPECT_EQ(mainLoop(), 0);
    EXPECT_EQ(fakeAlive("pask.exe"), 0);
    EXPECT_NE(fakeHost.out.find(NOT_SHOWN), std::string::npos) << fakeHost.out;
    EXPECT_NE(fakeHost.out.find("quit key press!\n"), std::string::npos) << fakeHost.out;
    EXPECT_TRUE(fakeHost.boxes.empty());
}
