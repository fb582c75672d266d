// The host services that do not need the system: log format, escaping, the
// control handler's table and the process walk over a fake process table.
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_host.h"
#include "host/ctrl_handler.h"
#include "host/log.h"
#include "host/process_watch.h"
#include "host/text_escape.h"
#include "host/posix/proc_name.h"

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

TEST(EscapeControl, ControlBytesBecomeVisibleEverythingElseStays)
{
    struct {
        std::string in, out;
    } cases[] = {
        {"kobrel/device/R61/link", "kobrel/device/R61/link"},
        {"", ""},
        {"a\nb", "a\\x0Ab"},
        {"\r[2026-01-01 00:00:00.000] fake", "\\x0D[2026-01-01 00:00:00.000] fake"},
        {"\x1b[2J\x7f", "\\x1B[2J\\x7F"},
        {"\x01\x1f", "\\x01\\x1F"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},  // bytes above 0x9F are not control bytes
        {" ~", " ~"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(escapeControl(c.in.data(), c.in.size()), c.out) << c.in;
}

TEST(EscapeControl, C1ControlsBecomeVisibleValidUtf8Stays)
{
    struct {
        const char *label;
        std::string in, out;
    } cases[] = {
        {"euro sign", "\xe2\x82\xac 5", "\xe2\x82\xac 5"},
        {"U+00A0, the first after the C1 block", "\xc2\xa0", "\xc2\xa0"},
        {"U+00FF", "\xc3\xbf", "\xc3\xbf"},
        {"U+07FF, U+0800, U+FFFD", "\xdf\xbf\xe0\xa0\x80\xef\xbf\xbd", "\xdf\xbf\xe0\xa0\x80\xef\xbf\xbd"},
        {"four bytes: U+1F600, U+10FFFF", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
        {"U+0080 and U+009F", "\xc2\x80|\xc2\x9f", "\\xC2\\x80|\\xC2\\x9F"},
        {"U+009B (CSI) and U+0085 (NEL)", "\xc2\x9b" "2J\xc2\x85", "\\xC2\\x9B" "2J\\xC2\\x85"},
        {"lone C1 bytes", "\x9b" "2J\x80\x85\x9f", "\\x9B" "2J\\x80\\x85\\x9F"},
        {"continuation bytes after ASCII", "a\x82\xac", "a\\x82\xac"},
        {"sequence cut short", "\xe2\x82", "\xe2\\x82"},
        {"sequence cut by ASCII", "\xe2\x82z", "\xe2\\x82z"},
        {"overlong NUL", "\xc0\x80", "\xc0\\x80"},
        {"overlong three bytes", "\xe0\x80\x9b", "\xe0\\x80\\x9B"},
        {"surrogate", "\xed\xa0\x80", "\xed\xa0\\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80"},
        {"C2 before a C1 sequence", "\xc2\xc2\x9b", "\xc2\\xC2\\x9B"},
        {"bytes never in UTF-8", "\xfe\xff\xf8", "\xfe\xff\xf8"},
        {"C0 and C1 together", "\x1b\x9b\xc2\x9b", "\\x1B\\x9B\\xC2\\x9B"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(escapeControl(c.in.data(), c.in.size()), c.out) << c.label;
        // The bound the callers size their buffers by.
        EXPECT_LE(escapeControl(c.in.data(), c.in.size()).size(), ESCAPED_SIZE_MAX(c.in.size())) << c.label;
    }
}

class CtrlHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { fakeHostReset(); }
};

TEST_F(CtrlHandlerTest, EachEventHasItsLineAndAnswer)
{
    struct {
        unsigned long event;
        const char *line;  // NULL: nothing written
        bool handled;
    } cases[] = {
        {0, "ctrl-c event\n\n", true},
        {1, "ctrl-break event\n\n", false},
        {2, "ctrl-close event\n\n", true},
        {3, NULL, false},
        {4, NULL, false},
        {5, "ctrl-logoff event\n\n", false},
        {6, "ctrl-shutdown event\n\n", true},
        {7, NULL, false},
        {0xFFFFFFFFul, NULL, false},
    };
    for (const auto &c : cases) {
        fakeHost.out.clear();
        EXPECT_EQ(ctrlHandler(c.event), c.handled) << c.event;
        EXPECT_EQ(fakeHost.out, c.line ? std::string(PREFIX) + c.line : std::string()) << c.event;
    }
}

class ProcessWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeHostReset();
        fakeHost.processes = {
            {"init", 1, true, true},       {"pask.exe", 10, true, true},
            {"PASK.EXE", 11, true, true},  {"pask", 12, true, true},
            {"other.exe", 13, true, true}, {"pask.exe", 14, true, true},
        };
    }
    void TearDown() override { EXPECT_EQ(fakeHost.openSnapshots, 0) << "snapshot left open"; }
};

TEST_F(ProcessWatchTest, NamesMatchExactlyByteForByte)
{
    struct {
        const char *name;
        bool found;
    } cases[] = {
        {"pask.exe", true}, {"PASK.EXE", true},     {"Pask.exe", false}, {"pask.ex", false},
        {"ask.exe", false}, {"/usr/bin/pask.exe", false}, {"pask.exe ", false}, {"", false},
        {"missing.exe", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(findProcess(c.name), c.found) << c.name;
}

// The watchdog asks after every network step; the list is walked only when
// the instance found last time is gone or is now another program.
TEST_F(ProcessWatchTest, TheInstanceFoundLastAnswersUntilItEnds)
{
    ASSERT_TRUE(findProcess("pask.exe"));
    int walks = fakeHost.snapshotsTaken;
    EXPECT_TRUE(findProcess("pask.exe"));
    EXPECT_EQ(fakeHost.snapshotsTaken, walks) << "a walk although the last instance still runs";

    fakeHost.processes[1].alive = false;  // pid 10: the other instance still runs
    EXPECT_TRUE(findProcess("pask.exe"));
    fakeHost.processes[5].name = "other.exe";  // pid 14 now runs another program
    EXPECT_FALSE(findProcess("pask.exe"));
    // Another name is not answered by the instance found for the first.
    fakeHost.processes[5].name = "pask.exe";
    ASSERT_TRUE(findProcess("pask.exe"));
    EXPECT_FALSE(findProcess("Pask.exe"));
    EXPECT_GT(fakeHost.snapshotsTaken, walks);
}

TEST_F(ProcessWatchTest, FindAnswersFalseWhenNoSnapshotCanBeTaken)
{
    fakeHost.snapshotFails = true;
    EXPECT_FALSE(findProcess("pask.exe"));
    killProcess("pask.exe");
    EXPECT_TRUE(fakeHost.terminateCalls.empty());
}

TEST_F(ProcessWatchTest, KillEndsEveryInstanceAndNothingElse)
{
    killProcess("pask.exe");
    EXPECT_EQ(fakeHost.terminateCalls, (std::vector<unsigned long>{10, 14}));
    EXPECT_EQ(fakeAlive("pask.exe"), 0);
    EXPECT_EQ(fakeAlive("PASK.EXE"), 1);
    EXPECT_EQ(fakeAlive("pask"), 1);
    EXPECT_FALSE(findProcess("pask.exe"));
}

TEST_F(ProcessWatchTest, AFailedTerminationEndsTheWalk)
{
    fakeHost.processes[1].killable = false;  // first pask.exe
    killProcess("pask.exe");
    EXPECT_EQ(fakeHost.terminateCalls, (std::vector<unsigned long>{10}));
    EXPECT_EQ(fakeAlive("pask.exe"), 2);
}

TEST_F(ProcessWatchTest, EmptyNameKillsNothing)
{
    killProcess("");
    EXPECT_TRUE(fakeHost.terminateCalls.empty());
}

TEST(ProcName, BaseNameOfTheExecutableElseOfArgvZero)
{
    struct {
        const char *exeLink;
        std::string cmdline;
        const char *expected;
    } cases[] = {
        {"/opt/tools/pask.exe", std::string("whatever\0arg\0", 13), "pask.exe"},
        {"/opt/tools/pask.exe (deleted)", "", "pask.exe"},
        {"/pask.exe", "", "pask.exe"},
        {"pask.exe", "", "pask.exe"},
        {"/opt/my tools/pask two.exe", "", "pask two.exe"},
        {NULL, std::string("/usr/bin/pask.exe\0-v\0", 21), "pask.exe"},
        {NULL, std::string("pask.exe\0", 9), "pask.exe"},
        {NULL, "no-terminator", "no-terminator"},
        {NULL, "", ""},
        {NULL, std::string("\0x\0", 3), ""},
        {"/usr/bin/", "", ""},
    };
    for (const auto &c : cases) {
        char out[260];
        memset(out, 'Z', sizeof out);
        exeNameFromProc(c.exeLink, c.cmdline.data(), c.cmdline.size(), out, sizeof out);
        EXPECT_STREQ(out, c.expected) << (c.exeLink ? c.exeLink : c.cmdline.c_str());
    }
}

TEST(ProcName, CutsToTheBuffer)
{
    char out[5];
    exeNameFromProc("/x/pask.exe", "", 0, out, sizeof out);
    EXPECT_STREQ(out, "pask");
}
