// When the log file starts anew, and the name the old one keeps.
#include <gtest/gtest.h>

#include <string>

#include "host/log_file.h"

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
