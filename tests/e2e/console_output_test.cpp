// The program's standard output as a pipe whose reader the test holds back:
// a console that does not take output never holds the watch, what was
// dropped meanwhile is counted once the reader resumes, and the last lines
// still come out on the ways out.
#include <gtest/gtest.h>
#include <ctype.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.h"

static const char PASSWORD[] = "Qv7!pz2M";
static const char DEVICE[] = "CON0001";
static const std::string NOTE = "kobrel/device/CON0001/note";
static const std::string ACTION = "kobrel/device/CON0001/action";
static const std::string LINK = "kobrel/device/CON0001/link";

static long long nowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// The lines without their time prefixes ("[YYYY-MM-DD hh:mm:ss.mmm] ").
static std::string withoutPrefixes(const std::string &out)
{
    static const char shape[] = "[dddd-dd-dd dd:dd:dd.ddd] ";
    const size_t len = sizeof shape - 1;
    std::string text;
    for (size_t pos = 0; pos < out.size();) {
        bool prefix = pos + len <= out.size();
        for (size_t i = 0; prefix && i < len; i++)
            prefix = shape[i] == 'd' ? isdigit((unsigned char)out[pos + i]) != 0 : out[pos + i] == shape[i];
        if (prefix && (pos == 0 || out[pos - 1] == '\n')) {
            pos += len;
            continue;
        }
        text += out[pos++];
    }
    return text;
}

static bool endsWith(const std::string &s, const std::string &end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

class ConsoleOutputTest : public BrokerTest {
protected:
    ConsoleOutputTest() : BrokerTest("con", 2, 99, PASSWORD) {}

    pid_t pid = -1;
    int keys = -1;     // its standard input
    int console = -1;  // the read end of its standard output
    std::string text;  // what has been read of it
    bool ended = false;
    int status = 0;

    void TearDown() override
    {
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        for (int fd : {keys, console})
            if (fd >= 0)
                close(fd);
        EXPECT_EQ(text.find(PASSWORD), std::string::npos);
        BrokerTest::TearDown();
    }

    // The program with its output into a pipe of one page that nobody reads
    // until the test says so.
    void startPiped()
    {
        int in[2], out[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        ASSERT_GT(fcntl(out[1], F_SETPIPE_SZ, 4096), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, def;
        sigemptyset(&none);
        sigemptyset(&def);
        for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE})
            sigaddset(&def, s);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &def);
        // A session of its own: no terminal for the warning box to wait on.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
        std::vector<std::string> env = {"ZEMTOMQTT_CONFIG=" + settingsPath};
        for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH"})
            if (getenv(keep))
                env.push_back(std::string(keep) + "=" + getenv(keep));
        std::vector<char *> envp;
        for (std::string &e : env)
            envp.push_back(&e[0]);
        envp.push_back(NULL);
        const char *argv[] = {ZEMTO_BINARY, DEVICE, exe.c_str(), NULL};
        ASSERT_EQ(posix_spawn(&pid, ZEMTO_BINARY, &fa, &attr, (char *const *)argv, envp.data()), 0);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        keys = in[1];
        console = out[0];
    }

    // Reads what the pipe holds until text holds needle (or, with an empty
    // needle, until the end of the output).
    bool readUntil(const std::string &needle)
    {
        long long deadline = nowMs() + E2E_DEADLINE_MS;
        while (needle.empty() || text.find(needle) == std::string::npos) {
            if (nowMs() >= deadline) {
                ADD_FAILURE() << "waited in vain for '" << needle << "'; read so far:\n"
                              << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
                return false;
            }
            struct pollfd pfd = {console, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0)
                continue;
            char buf[65536];
            ssize_t n = read(console, buf, sizeof buf);
            if (n == 0)
                return needle.empty();
            if (n > 0)
                text.append(buf, (size_t)n);
        }
        return true;
    }

    // Waits until the pipe is full: the program's console writes now block.
    bool waitPipeFull()
    {
        int size = fcntl(console, F_GETPIPE_SZ);
        long long deadline = nowMs() + E2E_DEADLINE_MS;
        while (nowMs() < deadline) {
            int queued = 0;
            if (ioctl(console, FIONREAD, &queued) == 0 && queued >= size)
                return true;
            sleepMs(10);
        }
        ADD_FAILURE() << "the program never filled its output pipe";
        return false;
    }

    // Messages the program only logs, bytes of output in all.
    void flood(size_t bytes)
    {
        std::string payload(8000, 'f');
        for (size_t sent = 0; sent < bytes; sent += payload.size())
            remotePublish(&remote, NOTE, payload, false);
    }

    bool waitEnd()
    {
        if (!readUntil(""))
            return false;
        ended = waitpid(pid, &status, 0) == pid;
        return ended;
    }
};

TEST_F(ConsoleOutputTest, AStalledConsoleDoesNotHoldTheWatchAndDroppedLinesAreCounted)
{
    remoteSubscribe(&remote, std::string("kobrel/device/") + DEVICE + "/+");
    pid_t w = startWatched();
    startPiped();
    ASSERT_TRUE(readUntil("mqtt: subscribed (mid: 1): 0\r\n"));

    // Far more than the pipe and the program's own queue hold together.
    flood(3 * 1024 * 1024);
    ASSERT_TRUE(waitPipeFull());
    remotePublish(&remote, ACTION, "disconn", false);
    EXPECT_TRUE(watchedWaitGone(w)) << "a remote disconn waited for the console";
    EXPECT_TRUE(remoteWaitFor(&remote, LINK, "false", 0));

    // The reader resumes: the count of the lost lines, then lines as before.
    ASSERT_TRUE(readUntil(" while the console did not take output\n"));
    remotePublish(&remote, NOTE, "after-resume", false);
    ASSERT_TRUE(readUntil("mqtt: message " + NOTE + " = after-resume\n"));
    std::string lines = withoutPrefixes(text);
    size_t dropped = lines.find("\nlog: ");
    ASSERT_NE(dropped, std::string::npos) << "no count of dropped lines";
    EXPECT_GT(atol(lines.c_str() + dropped + 6), 0L) << lines.substr(dropped, 100);
    EXPECT_LT(dropped, lines.find("after-resume"));
    ASSERT_EQ(write(keys, "Q", 1), 1);
    ASSERT_TRUE(waitEnd());
    EXPECT_TRUE(WIFEXITED(status)) << status;
    lines = withoutPrefixes(text);
    EXPECT_TRUE(endsWith(lines, "\nquit key press!\nexit\n")) << lines.substr(lines.size() - 200);
}

// The log file has a writer and a queue of its own: what the stalled console
// drops, the file still gets, each line whole and in order.  The burst is
// more than the console's queue and pipe hold, and less than the file's
// queue, so no line may be lost however late the file's writer runs.
TEST_F(ConsoleOutputTest, AStalledConsoleCostsTheLogFileNoLine)
{
    const std::string file = dir + "/flood.log";
    writeFile(settingsPath,
              "[broker]\nhost = " + broker.address + "\nuser = kobrel\npassword = " + PASSWORD +
                  "\nlog_file = " + file + "\nlog_max_kib = 0\n",
              0600);
    pid_t w = startWatched();
    startPiped();
    ASSERT_TRUE(readUntil("mqtt: subscribed (mid: 1): 0\r\n"));
    const size_t bytes = 2 * 1024 * 1024;
    flood(bytes);
    ASSERT_TRUE(waitPipeFull());
    remotePublish(&remote, ACTION, "disconn", false);
    EXPECT_TRUE(watchedWaitGone(w));
    remotePublish(&remote, NOTE, "after-the-flood", false);
    ASSERT_TRUE(readUntil(" while the console did not take output\n"));
    ASSERT_TRUE(readUntil("mqtt: message " + NOTE + " = after-the-flood\n"));
    ASSERT_EQ(write(keys, "Q", 1), 1);
    ASSERT_TRUE(waitEnd());

    std::string logged = withoutPrefixes(readFileText(file));
    const std::string floodLine = "mqtt: message " + NOTE + " = " + std::string(8000, 'f') + "\n";
    EXPECT_EQ((size_t)countOf(logged, floodLine), (bytes + 7999) / 8000);
    EXPECT_LT(logged.find(floodLine), logged.find("disconnZemto!\n"));
    EXPECT_LT(logged.find("disconnZemto!\n"), logged.find("after-the-flood\n"));
    EXPECT_EQ(logged.find(" did not take output"), std::string::npos) << "the file lost lines";
    EXPECT_TRUE(endsWith(logged, "\nquit key press!\nexit\n"));
    EXPECT_EQ(logged.find(PASSWORD), std::string::npos);
}

// The console stalls with lines still on their way; then the run ends.
// The lines must come out once the reader resumes.
TEST_F(ConsoleOutputTest, TheLastLinesComeOutOnEveryWayOut)
{
    struct {
        const char *way;
        int sig;             // 0: the quit key
        const char *last;  // the way out's own line(s)
    } cases[] = {
        {"Q", 0, "\nquit key press!\nexit\n"},
        {"SIGTERM", SIGTERM, "\nctrl-shutdown event\n\n"},
        {"SIGQUIT", SIGQUIT, "\nctrl-break event\n\n"},
        {"SIGHUP", SIGHUP, "\nctrl-close event\n\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.way);
        text.clear();
        ended = false;
        startPiped();
        ASSERT_TRUE(readUntil("mqtt: subscribed (mid: 1): 0\r\n"));
        // Enough to fill the pipe, far too little to fill the queue.
        flood(64 * 1024);
        ASSERT_TRUE(waitPipeFull());
        remotePublish(&remote, NOTE, "last-of-the-flood", false);
        if (c.sig)
            kill(pid, c.sig);
        else
            ASSERT_EQ(write(keys, "Q", 1), 1);
        ASSERT_TRUE(waitEnd());
        std::string lines = withoutPrefixes(text);
        std::string tail = lines.substr(lines.size() - std::min(lines.size(), (size_t)300));
        if (c.sig) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
            // The main thread may still log a message of the flood after it.
            EXPECT_NE(lines.find(c.last), std::string::npos) << tail;
            EXPECT_EQ(lines.find("\nexit\n"), std::string::npos) << tail;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_TRUE(endsWith(lines, c.last)) << tail;
        }
        EXPECT_EQ(lines.find(" dropped while the console"), std::string::npos) << "nothing was to be lost";
        close(keys);
        close(console);
        keys = console = -1;
    }
}
