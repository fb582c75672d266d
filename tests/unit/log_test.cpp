// The timestamped console line.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "fakes/fake_host.h"
#include "host/log.h"

static const char PREFIX[] = "[2026-12-31 07:05:09.042] ";

TEST(LogPrefix, FieldsAreZeroPaddedToTwentySixCharacters)
{
    struct {
        HostTime t;
        const char *expected;
    } cases[] = {
        {{2026, 12, 31, 7, 5, 9, 42}, "[2026-12-31 07:05:09.042] "},
        {{999, 1, 2, 0, 0, 0, 0}, "[0999-01-02 00:00:00.000] "},
        {{2027, 10, 10, 23, 59, 59, 999}, "[2027-10-10 23:59:59.999] "},
    };
    for (const auto &c : cases) {
        char out[LOG_PREFIX_LEN + 1];
        formatLogPrefix(&c.t, out);
        EXPECT_STREQ(c.expected, out);
    }
}

TEST(LogPrefix, OutOfRangeClockValuesCannotOverrunTheFixedWidth)
{
    HostTime t = {-2147483647 - 1, 2147483647, -5, 100, 100, 100, 100000};
    char out[LOG_PREFIX_LEN + 2];
    out[LOG_PREFIX_LEN + 1] = 'X';
    formatLogPrefix(&t, out);
    EXPECT_EQ(strlen(out), (size_t)LOG_PREFIX_LEN);
    EXPECT_EQ(out[LOG_PREFIX_LEN + 1], 'X');
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { fakeHostReset(); }
};

TEST_F(LogTest, EachMessageIsOneWriteWithItsOwnPrefixAndNoAddedLineEnd)
{
    logPrintf("mqtt: subscribed (mid: %d): %d\r\n", 1, 0);
    logPrintf(" %d", 2);
    EXPECT_EQ(fakeHost.writes, 2);
    EXPECT_EQ(fakeHost.out, std::string(PREFIX) + "mqtt: subscribed (mid: 1): 0\r\n" + PREFIX + " 2");
}

TEST_F(LogTest, LongMessagesStayWholeAndInOneWrite)
{
    std::string payload(300000, 'x');
    logPrintf("mqtt: message %s = %s\n", "t", payload.c_str());
    EXPECT_EQ(fakeHost.writes, 1);
    EXPECT_EQ(fakeHost.out, std::string(PREFIX) + "mqtt: message t = " + payload + "\n");
}
