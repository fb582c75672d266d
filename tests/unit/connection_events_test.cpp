// The connect, disconnect and subscribe callbacks: their lines, the
// subscription and its retries, and what the run's result makes of them.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/fake_mosquitto.h"
#include "messaging/messaging.h"
#include "run/main_loop.h"
#include "messaging/program_state.h"
#include "unit/logic_fixture.h"

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ConnectionEventsTest : public LogicTest {};

TEST_F(ConnectionEventsTest, ConnectLogsAndSubscribesWhateverTheResult)
{
    for (int rc : {0, 5}) {
        // Called again for each result, so that the output and the subscriptions compared below
        // belong to this one alone.
        SetUp();
        onConnect(fakeClientHandle(), NULL, rc);
        EXPECT_EQ(fakeHost.out, P + "mqtt: connect, rc=" + std::to_string(rc) + "\n");
        EXPECT_EQ(fakeClient.subscribed, std::vector<std::string>{"kobrel/device/R61TB55555/+"});
    }
}

TEST_F(ConnectionEventsTest, DisconnectAndSubscribeLines)
{
    // The disconnect line is printed just for a connection that had been accepted, so the test
    // marks it as such.
    state.connectionAccepted = true;
    onDisconnect(fakeClientHandle(), NULL, 7);
    const int one[] = {0};
    onSubscribe(fakeClientHandle(), NULL, 1, 1, one);
    // The first code ends its line, and each further one follows a time prefix of its own without
    // a line end, so the next message continues behind " 2". The 128 in second place brings no
    // refusal line here.
    const int three[] = {1, 128, 2};
    onSubscribe(fakeClientHandle(), NULL, 9, 3, three);
    onSubscribe(fakeClientHandle(), NULL, 10, 0, NULL);
    EXPECT_EQ(fakeHost.out, P + "mqtt: disconnect (rc: 7)\r\n" + P +
                                "mqtt: subscribed (mid: 1): 0\r\n" + P +
                                "mqtt: subscribed (mid: 9): 1\r\n" + P + " 128" + P + " 2" + P +
                                "mqtt: subscribed (mid: 10): none\r\n");
}

TEST_F(ConnectionEventsTest, OnlyAcceptedConnectionsGoDownAndTheRunResultSaysWhatHappened)
{
    // Each row scripts the broker step by step. The same keep-alive error gives two different
    // texts, depending on whether the connection had been accepted before.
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
            // The three queues grow together: one callback, one step result and one key for each
            // step.
            fakeClient.onLoop.push_back(s.delivers);
            fakeClient.loopResults.push_back(s.result);
            fakeHost.keys.push_back('x');
        }
        // The last step's key becomes Q, so three steps get x, x, q and the run ends with the
        // script. This needs at least one step in a row.
        fakeHost.keys.back() = 'q';
        EXPECT_EQ(mainLoop(), c.result) << c.label;
        std::string t = text();
        for (const std::string &s : c.mustSay)
            EXPECT_NE(t.find(s), std::string::npos) << c.label << ": " << s << "\n" << t;
        for (const std::string &s : c.mustNotSay)
            EXPECT_EQ(t.find(s), std::string::npos) << c.label << ": " << s << "\n" << t;
        // The framework calls SetUp and TearDown just once around the whole test, so each row does
        // both itself; they have to bear being repeated.
        TearDown();
    }
}

TEST_F(ConnectionEventsTest, ARefusedSubscriptionIsReportedAndAskedForAgainUntilGranted)
{
    // Codes from 0x80 up are refusals. 0x80 is the one failure code of MQTT 3.1.1, and 0x87 is
    // "not authorized" in version 5; the log shows them as 128 and 135.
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
        // Exactly the announced 5 s, the earliest moment at which the retry is due.
        fakeHost.monotonicMs += 5000;
        retrySubscription(MOSQ_ERR_SUCCESS);
        // The answer itself subscribes to nothing, so a single entry after a refusal is the retry.
        EXPECT_EQ(fakeClient.subscribed.size(), c.refusedLine ? 1u : 0u) << c.label;
    }

    // Through the main loop: asked again every 5 s, also when no answer
    // comes, until granted; then no more.
    SetUp();
    const unsigned long long start = fakeHost.monotonicMs;
    // Sets the clock to a time counted from the start, not from the step before. Both values are
    // captured by copy, since the callback runs after this call has returned.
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
    // One key for each of the seven steps, with Q on the last.
    fakeHost.keys = {'a', 'b', 'c', 'd', 'e', 'f', 'q'};
    EXPECT_EQ(mainLoop(), 0);
    // No connection callback runs in this script, so both entries are retries, at 5000 and 10000.
    // At 9999 just 4999 ms have passed since the first, and after the grant even 60000 brings
    // none.
    EXPECT_EQ(fakeClient.subscribed, (std::vector<std::string>{"kobrel/device/R61TB55555/+",
                                                               "kobrel/device/R61TB55555/+"}));
    EXPECT_EQ(countOf(fakeHost.out, "mqtt: subscription refused"), 1);
}

TEST_F(ConnectionEventsTest, NoSubscriptionIsAskedForWhileTheConnectionIsRemade)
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
        // The refusal makes a retry due in 5 s, which the row's event or failed step then has to
        // call off.
        onSubscribe(fakeClientHandle(), NULL, 1, 1, refused);
        c.event();
        // Counted after the event, because onConnect subscribes by itself and that request is not
        // a retry.
        size_t before = fakeClient.subscribed.size();
        fakeHost.monotonicMs += 60000;
        retrySubscription(c.stepResult);
        // A second call, now after a successful step, shows that the retry was dropped for good
        // and not merely put off by the first result.
        retrySubscription(MOSQ_ERR_SUCCESS);
        EXPECT_EQ(fakeClient.subscribed.size(), before) << c.label;
    }
}
