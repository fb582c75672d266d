// The host services that do not need the system: log format, escaping, the
// control handler's table and the process walk over a fake process table.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "fakes/fake_host.h"
#include "host/ctrl_handler.h"
#include "host/log.h"
#include "host/log_file.h"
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

// The escaped form in a buffer of exactly the bound its callers size theirs
// by, so that a write past it shows under the address sanitizer.
static std::string escapeControl(const char *text, size_t len)
{
    std::string out(ESCAPED_SIZE_MAX(len), '\0');
    size_t n = escapeControlInto(&out[0], text, len);
    EXPECT_LE(n, ESCAPED_SIZE_MAX(len));
    out.resize(n);
    return out;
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
    for (const auto &c : cases)
        EXPECT_EQ(escapeControl(c.in.data(), c.in.size()), c.out) << c.label;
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

// The walk goes on past an instance it may not end and ends the rest; a
// listed process that has ended or whose id now runs another program by
// the time of the kill is neither ended nor reported.
TEST_F(ProcessWatchTest, TheWalkEndsEveryInstanceItMayAndReportsTheOthers)
{
    const unsigned long NONE = 0;
    struct {
        const char *label;
        std::vector<unsigned long> refusing;  // instances that may not be ended
        unsigned long reused;                 // after the snapshot runs another program
        unsigned long ended;                  // after the snapshot has ended by itself
        std::vector<unsigned long> survivors;  // instances of pask.exe still alive
        std::vector<unsigned long> reported;
    } cases[] = {
        {"none refuses", {}, NONE, NONE, {}, {}},
        {"the first refuses", {10}, NONE, NONE, {10}, {10}},
        {"the one in the middle refuses", {14}, NONE, NONE, {14}, {14}},
        {"all refuse", {10, 14, 15}, NONE, NONE, {10, 14, 15}, {10, 14, 15}},
        {"id reused by another program", {}, 14, NONE, {}, {}},
        {"id reused by a program that may not be ended", {14}, 14, NONE, {}, {}},
        {"ended by itself, then one refuses", {15}, NONE, 10, {15}, {15}},
    };
    for (const auto &c : cases) {
        SetUp();
        fakeHost.processes.push_back({"pask.exe", 15, true, true});
        for (FakeProcess &p : fakeHost.processes)
            for (unsigned long pid : c.refusing)
                if (p.pid == pid)
                    p.killable = false;
        fakeHost.onSnapshot = [&] {
            for (FakeProcess &p : fakeHost.processes) {
                if (p.pid == c.reused)
                    p.name = "other.exe";
                if (p.pid == c.ended)
                    p.alive = false;
            }
        };
        bool allEnded = killProcess("pask.exe");

        EXPECT_EQ(allEnded, c.reported.empty()) << c.label;
        EXPECT_EQ(fakeHost.terminateCalls, (std::vector<unsigned long>{10, 14, 15})) << c.label;
        std::vector<unsigned long> survivors;
        std::string lines;
        for (const FakeProcess &p : fakeHost.processes)
            if (p.alive && p.name == "pask.exe")
                survivors.push_back(p.pid);
        for (unsigned long pid : c.reported)
            lines += std::string(PREFIX) + "killProcess: cannot end pask.exe (pid " + std::to_string(pid) + ")\n";
        EXPECT_EQ(survivors, c.survivors) << c.label;
        EXPECT_EQ(fakeHost.out, lines) << c.label;
        if (c.reused != NONE) {
            EXPECT_EQ(fakeAlive("other.exe"), 2) << c.label << ": the newcomer was ended";
        }
        EXPECT_EQ(fakeHost.openSnapshots, 0) << c.label;
    }
}

TEST_F(ProcessWatchTest, EmptyNameKillsNothing)
{
    EXPECT_TRUE(killProcess(""));
    EXPECT_TRUE(fakeHost.terminateCalls.empty());
}

// A process may claim any name through argv[0]: it is believed only for
// our own user's processes whose executable cannot be read.
TEST(ProcName, ArgvZeroStandsInOnlyForOurOwnUsersProcesses)
{
    struct {
        int exeErrno;
        bool ownUser;
        ProcNameSource source;
    } cases[] = {
        {0, true, PROC_NAME_EXE},         {0, false, PROC_NAME_EXE},
        {EACCES, true, PROC_NAME_ARGV0},  {EACCES, false, PROC_NAME_NONE},
        {EPERM, true, PROC_NAME_ARGV0},   {EPERM, false, PROC_NAME_NONE},
        {ENOENT, true, PROC_NAME_NONE},   {ENOENT, false, PROC_NAME_NONE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(procNameSource(c.exeErrno, c.ownUser), c.source)
            << strerror(c.exeErrno) << " own=" << c.ownUser;
}

TEST(ProcName, RealAndEffectiveUserFromTheStatusText)
{
    struct {
        std::string status;
        bool found;
        unsigned long realUid, effectiveUid;
    } cases[] = {
        {"Name:\tsleep\nUmask:\t0022\nUid:\t1000\t1000\t1000\t1000\nGid:\t100\t100\t100\t100\n", true,
         1000, 1000},
        {"Name:\tpasswd\nUid:\t1000\t0\t0\t0\n", true, 1000, 0},
        {"Uid:\t65534\t4294967294\t0\t0", true, 65534, 4294967294ul},
        {"Name:\tUid:\t5\t5\t5\t5\nUid:\t7\t8\t7\t7\n", true, 7, 8},  // only a line's start counts
        {"Name:\tx\nGid:\t0\t0\t0\t0\n", false, 0, 0},
        {"Uid:\t1000\n", false, 0, 0},
        {"Uid:\n", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto &c : cases) {
        unsigned long r = 0, e = 0;
        EXPECT_EQ(procStatusUids(c.status.data(), c.status.size(), &r, &e), c.found) << c.status;
        if (c.found) {
            EXPECT_EQ(r, c.realUid) << c.status;
            EXPECT_EQ(e, c.effectiveUid) << c.status;
        }
    }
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
