// A process's name and users from the texts of /proc.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "host/posix/proc_name.h"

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
