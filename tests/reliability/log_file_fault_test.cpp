// The log file on a disk that is full: the program runs in a private
// mount namespace with its log on a tmpfs of a few KiB, filled before it
// starts; the test frees it again through the program's own view of it
// (/proc/PID/root).  That needs root.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "reliability.h"

class LogFileFaultTest : public ReliabilityTest {
protected:
    void SetUp() override
    {
        std::string noNamespace = namespaceUnavailable();
        if (!noNamespace.empty())
            GTEST_SKIP() << noNamespace;
        ReliabilityTest::SetUp();
    }
};

TEST_F(LogFileFaultTest, AFullDiskCostsOneConsoleLineADisconnStillActsAndTheFileResumes)
{
    const std::string disk = dir + "/disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    const std::string file = disk + "/zemto.log";
    // A page of an earlier run's lines: the file has no room left in its
    // last page, so that once the disk is full no line fits.
    const std::string earlier = "[2026-12-31 23:59:59.999] " + std::string(4096 - 27, 'e') + "\n";
    writeFile(dir + "/earlier.log", earlier, 0600);
    writeFile(settingsPath,
              "[broker]\nhost = " + broker.address + "\nuser = kobrel\npassword = " +
                  RELIABILITY_PASSWORD + "\nlog_file = " + file + "\n",
              0600);
    remoteSubscribe(&remote, "kobrel/device/" + device() + "/+");
    pid_t w = startWatched();
    programs.emplace_back();
    Program *p = &programs.back();
    programStartVia(p,
                    {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                     "mount -t tmpfs -o size=16k,mode=0700 zemto-log '" + disk + "' && cp -p '" + dir +
                         "/earlier.log' '" + file + "' && { head -c 1048576 /dev/zero > '" + disk +
                         "/filler' 2>/dev/null; exec \"$@\"; }",
                     "sh"},
                    {device(), exe}, settingsEnv(), dir + "/out.txt");
    ASSERT_TRUE(programWaitFor(p, SUBSCRIBED_LINE)) << programOutput(*p);
    ASSERT_TRUE(programWaitFor(p, "log file: cannot write " + file + ": No space left on device; "
                                  "going on without it, trying again at each line\n"))
        << programOutput(*p);
    // The file system the program sees, not the folder under it.
    const std::string seen = "/proc/" + std::to_string(p->pid) + "/root" + disk;

    linkUp(p);
    remotePublish(&remote, topic("action"), "disconn", false);
    EXPECT_TRUE(watchedWaitGone(w)) << "a remote disconn waited for the log file";
    ASSERT_TRUE(remoteWaitFor(&remote, topic("link"), "false", 0));
    drain(p, "after-the-disconn");
    // However many lines failed, the console heard of it once.
    EXPECT_EQ(countOf(programText(*p), "log file: cannot write"), 1) << programOutput(*p);
    EXPECT_EQ(readFileText(seen + "/zemto.log"), earlier);

    // Room again: the next line writes, after the note of what was lost.
    ASSERT_EQ(unlink((seen + "/filler").c_str()), 0);
    drain(p, "with-room-again");
    ASSERT_TRUE(programWaitFor(p, "log file: writing " + file + " again; ")) << programOutput(*p);
    std::string logged;
    for (int i = 0; i < 250 && logged.find("with-room-again\n") == std::string::npos; i++) {
        if (i)
            sleepMs(20);
        logged = readFileText(seen + "/zemto.log");
    }
    ASSERT_EQ(logged.compare(0, earlier.size(), earlier), 0);
    std::string after = logged.substr(earlier.size());
    EXPECT_EQ(after.find("] log file: writing " + file + " again; "), 24u) << after;
    EXPECT_NE(after.find("mqtt: message " + topic("note") + " = with-room-again\n"), std::string::npos)
        << after;
    EXPECT_EQ(after.find("disconnZemto!"), std::string::npos) << "written to a full disk?";
    EXPECT_EQ(logged.find("log file: cannot write"), std::string::npos);
    EXPECT_EQ(logged.find(RELIABILITY_PASSWORD), std::string::npos);
    programType(p, "Q");
    EXPECT_TRUE(programWaitExit(p));
}
