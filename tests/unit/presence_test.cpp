// Presence on the status topic: online after each accepted connection,
// offline before the goodbye, the will for the rest.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <string.h>

#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/fake_mosquitto.h"
#include "run/main_loop.h"
#include "messaging/program_state.h"
#include "unit/logic_fixture.h"

class PresenceTest : public LogicTest {};

TEST_F(PresenceTest, PresenceGoesOutAfterTheStepAndTheGoodbyeBeforeTheDisconnect)
{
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
              endWatchedProgram();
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
        EXPECT_FALSE(state.linkConnected && fakeAlive("pask.exe") > 0) << c.label;
        EXPECT_EQ(state.pendingDisconnects, 0) << c.label;
        std::string t = text();
        EXPECT_EQ(countOf(t, "disconnZemto!\n"), c.published.size() == 4 ? 1 : 0) << c.label << "\n" << t;
        TearDown();
    }
}
