// The timestamped console line.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "fakes/fake_host.h"
#include "host/log.h"
#include "host/log_file.h"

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

TEST(LogFileRotation, ALineThatWouldPassTheBoundStartsANewFileAndNoLineIsSplit)
{
    const unsigned long long KIB = 1024;
    struct {
        unsigned long long size;
        size_t len;
        unsigned long long max;
        bool rotate;
    } cases[] = {
        {0, 10, KIB, false},             // an empty file takes the first line
        {1000, 24, KIB, false},          // exactly up to the bound
        {1000, 25, KIB, true},           // one byte past it
        {KIB, 1, KIB, true},             // a file at its bound takes no more
        {0, 5000, KIB, false},           // a line longer than the bound, whole, alone
        {5000, 1, KIB, true},            // and the next starts anew
        {1ull << 40, 100, 0, false},     // 0: no bound, ever
        {0, 0, KIB, false},
        {1023, 0, KIB, false},           // nothing to write passes nothing
        {1048576 * KIB - 10, 10, 1048576 * KIB, false},  // the largest bound
        {1048576 * KIB - 10, 11, 1048576 * KIB, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(logFileMustRotate(c.size, c.len, c.max), c.rotate)
            << c.size << " + " << c.len << " / " << c.max;
}

TEST(LogFileRotation, TheOldFileIsKeptUnderItsNameWithDotOne)
{
    char out[32];
    ASSERT_TRUE(logFileRotatedName("/home/u/z.log", out, sizeof out));
    EXPECT_STREQ(out, "/home/u/z.log.1");
    // A name that would not fit is refused, not cut into another file's name.
    EXPECT_FALSE(logFileRotatedName("/home/u/longer-than-it-fits.log", out, sizeof out));
    char exact[sizeof "/a.log.1"];
    EXPECT_TRUE(logFileRotatedName("/a.log", exact, sizeof exact));
    EXPECT_FALSE(logFileRotatedName("/ab.log", exact, sizeof exact));
}
