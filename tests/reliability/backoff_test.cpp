// The reconnect back-off against a real broker that goes away and comes
// back: far fewer knocks than the fixed short pause, Q served during a long
// pause, and the subscription made again within the longest pause.
#include "reliability.h"

class BackOffTest : public ReliabilityTest {};

TEST_F(BackOffTest, FewerAttemptsWhileTheBrokerIsAwayQStillQuitsAndTheLinkComesBack)
{
    const std::string ERROR_LINE = "connection error!\n";
    struct {
        const char *label;
        const char *reconnectMax;  // NULL: not set
    } runs[] = {
        {"fixed pause", NULL},
        {"longest pause 1 s", "1"},
        {"longest pause 60 s", "60"},
    };
    Program *p[3];
    for (int i = 0; i < 3; i++) {
        std::map<std::string, std::string> env = settingsEnv();
        if (runs[i].reconnectMax)
            env["ZEMTOMQTT_RECONNECT_MAX"] = runs[i].reconnectMax;
        p[i] = start({device(i), exe}, env);
    }
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(programWaitFor(p[i], SUBSCRIBED_LINE)) << runs[i].label << programOutput(*p[i]);
    Program *fixed = p[0], *short_ = p[1], *long_ = p[2];

    remoteDisconnect(&remote);
    brokerStop(&broker);
    // The span: as long as the fixed pause takes for 300 refused attempts.
    ASSERT_TRUE(programWaitFor(fixed, ERROR_LINE, 300, 60000)) << programOutput(*fixed);
    int withShort = countOf(programText(*short_), ERROR_LINE);
    EXPECT_GE(withShort, 1);
    // Seven pauses (10 ms doubled) reach the longest second; at 300
    // attempts of the fixed pause a few more seconds at most have passed.
    EXPECT_LT(withShort, 300 / 10) << programText(*short_);

    // After ten failures each pause is seconds long (5.12 s, less a quarter
    // at most): Q ends the run inside one, before another attempt.
    ASSERT_TRUE(programWaitFor(long_, ERROR_LINE, 10, 60000)) << programOutput(*long_);
    int beforeQ = countOf(programText(*long_), ERROR_LINE);
    quit(long_, 14);  // the last attempt's result: a refused connection
    EXPECT_EQ(countOf(programText(*long_), ERROR_LINE), beforeQ) << programOutput(*long_);

    // Back within the longest pause and its jitter, with a margin for the
    // broker's start and the login.
    brokerRestart(&broker);
    EXPECT_TRUE(programWaitFor(short_, "mqtt: subscribed (mid: ", 2, 1250 + 5000)) << programText(*short_);
    EXPECT_TRUE(programWaitFor(fixed, "mqtt: subscribed (mid: ", 2)) << programText(*fixed);
    quit(short_);
    quit(fixed);
}
