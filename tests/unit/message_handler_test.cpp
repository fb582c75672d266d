// Inbound messages: what each topic and payload does, what the log shows of
// it, and the own announcement's echo.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <string.h>

#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/fake_mosquitto.h"
#include "messaging/messaging.h"
#include "run/disconnect.h"
#include "messaging/program_state.h"
#include "unit/logic_fixture.h"

class MessageHandlerTest : public LogicTest {};

TEST_F(MessageHandlerTest, MessageReactionsFollowTopicRetainAndExactPayload)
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

TEST_F(MessageHandlerTest, BrokerTextWithControlBytesCannotForgeLines)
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

TEST_F(MessageHandlerTest, TheCallbackOnlyNotesTheCommandAndTheLoopStepActsOnIt)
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

TEST_F(MessageHandlerTest, OwnEchoExpectationLapsesTwoSecondsAfterTheProcedure)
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

TEST_F(MessageHandlerTest, PayloadsOverSixtyFourKiBAreShownCutWithTheirWholeLength)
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
