// The POSIX process layer against real processes: a termination reaches the
// process that was found and nothing that has taken its id since.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "host/host.h"

static std::string tempDir;

static std::string copyOfSleep(const std::string &name)
{
    std::string path = tempDir + "/" + name;
    std::ifstream src("/bin/sleep", std::ios::binary);
    std::ofstream dst(path, std::ios::binary);
    dst << src.rdbuf();
    dst.close();
    chmod(path.c_str(), 0755);
    return path;
}

static std::string exeOf(pid_t pid)
{
    char target[4096];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    if (n < 0)
        return "";
    target[n] = 0;
    return target;
}

// A child running path; returns once exec has replaced the forked copy.
static pid_t startSleeper(const std::string &path, const std::string &argv0 = "")
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execl(path.c_str(), argv0.empty() ? path.c_str() : argv0.c_str(), "600", (char *)NULL);
        _exit(127);
    }
    for (int i = 0; i < 4000 && exeOf(pid) != path; i++)
        usleep(5000);
    return pid;
}

static bool ended(pid_t pid)
{
    int status;
    for (int i = 0; i < 4000; i++) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        usleep(5000);
    }
    return false;
}

static void stop(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
}

// The next child gets the id pid, where the system lets us choose it (root,
// /proc/sys/kernel/ns_last_pid); -1 otherwise or when another took it first.
static pid_t startSleeperWithId(const std::string &path, pid_t pid)
{
    FILE *f = fopen("/proc/sys/kernel/ns_last_pid", "w");
    if (!f)
        return -1;
    fprintf(f, "%d", (int)pid - 1);
    if (fclose(f) != 0)
        return -1;
    pid_t got = startSleeper(path);
    if (got != pid) {
        stop(got);
        return -1;
    }
    return got;
}

class PosixProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/zemto-proc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tempDir = tmpl;
    }
    static void TearDownTestSuite()
    {
        std::string cmd = "rm -rf '" + tempDir + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "cannot remove %s\n", tempDir.c_str());
    }
};

TEST_F(PosixProcessTest, OnlyTheProcessStillRunningUnderTheNameIsEnded)
{
    // Names of this run's own: the machine is shared.
    std::string name = "pask-" + std::to_string(getpid()) + ".exe";
    std::string watchedPath = copyOfSleep(name);
    std::string otherPath = copyOfSleep("other-" + std::to_string(getpid()));
    enum Kind { RUNNING, OTHER_PROGRAM, ZOMBIE, REAPED, REUSED };
    struct {
        const char *label;
        Kind kind;
        ProcessEndResult result;
    } cases[] = {
        {"the watched program", RUNNING, PROCESS_ENDED},
        {"another program", OTHER_PROGRAM, PROCESS_NOT_IT},
        {"ended, not yet waited for", ZOMBIE, PROCESS_NOT_IT},
        {"ended and gone", REAPED, PROCESS_NOT_IT},
        {"its id taken by another program", REUSED, PROCESS_NOT_IT},
    };
    for (const auto &c : cases) {
        pid_t pid = startSleeper(c.kind == OTHER_PROGRAM ? otherPath : watchedPath);
        ASSERT_GT(pid, 0);
        pid_t survivor = -1;  // a process that must still run afterwards
        if (c.kind == OTHER_PROGRAM)
            survivor = pid;
        if (c.kind == ZOMBIE || c.kind == REAPED || c.kind == REUSED) {
            kill(pid, SIGKILL);
            siginfo_t info;
            // Ended, and still listed until waited for.
            waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT);
            if (c.kind != ZOMBIE)
                waitpid(pid, NULL, 0);
        }
        if (c.kind == REUSED) {
            survivor = startSleeperWithId(otherPath, pid);
            if (survivor < 0) {
                fprintf(stderr, "%s: the id cannot be handed out again here; case left out\n", c.label);
                continue;
            }
        }

        EXPECT_EQ(hostProcessTerminate((unsigned long)pid, name.c_str()), c.result) << c.label;

        if (c.kind == RUNNING) {
            EXPECT_TRUE(ended(pid)) << c.label;
        }
        if (survivor > 0) {
            int status;
            EXPECT_EQ(waitpid(survivor, &status, WNOHANG), 0) << c.label << ": ended";
            stop(survivor);
        }
        if (c.kind == ZOMBIE)
            waitpid(pid, NULL, 0);
    }
}

// Where the executable can be read, its file name counts, not what argv[0]
// claims.
TEST_F(PosixProcessTest, TheWalkNamesAProcessByItsExecutable)
{
    std::string name = "walk-" + std::to_string(getpid()) + ".exe";
    std::string path = copyOfSleep(name);
    std::string claimed = "claimed-" + std::to_string(getpid()) + ".exe";
    pid_t pid = startSleeper(path, claimed);
    ProcessSnapshot *snap = hostProcessSnapshotOpen();
    ASSERT_NE(snap, nullptr);
    ProcessEntry e;
    std::string listed;
    while (hostProcessSnapshotNext(snap, &e))
        if (e.pid == (unsigned long)pid)
            listed = e.exeFile;
    hostProcessSnapshotClose(snap);
    EXPECT_EQ(listed, name);
    EXPECT_TRUE(hostProcessHasName((unsigned long)pid, name.c_str()));
    EXPECT_FALSE(hostProcessHasName((unsigned long)pid, claimed.c_str()));
    stop(pid);
}
