// The network step's wait on a real socket and a real process: it ends when
// the watched process does, even with nothing on the socket and a long
// timeout, and an ended process does not end every later wait.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "host/host.h"
#include "host/posix/pidfd.h"
#include "host/posix/waits.h"

// Long enough that a wait that ran out instead of waking fails the test
// long before ctest's own limit would notice a hang.
static const unsigned kLongWaitMs = 60000;
// For waits that must run out.
static const unsigned kShortWaitMs = 30;

namespace {

struct SocketPair {
    int ours = -1, peer = -1;
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, &ours), 0); }
    ~SocketPair()
    {
        if (ours >= 0)
            close(ours);
        if (peer >= 0)
            close(peer);
    }
};

// A child that ends by itself after ms milliseconds.
pid_t childEndingAfter(int ms)
{
    pid_t pid = fork();
    if (pid == 0) {
        usleep((useconds_t)ms * 1000);
        _exit(0);
    }
    return pid;
}

void reap(pid_t pid)
{
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
}

class PosixWaitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fd = pidfdOpen(getpid());
        if (fd < 0)
            GTEST_SKIP() << "no pidfds on this kernel: " << strerror(errno);
        close(fd);
    }
    void TearDown() override { hostWatchProcess(0); }
};

TEST_F(PosixWaitTest, TheWatchedProcessEndingEndsAWaitThatTheSocketWouldNot)
{
    SocketPair s;
    pid_t first = childEndingAfter(100);
    hostWatchProcess((unsigned long)first);
    int error = -1;
    EXPECT_EQ(hostWaitSocket(s.ours, false, kLongWaitMs, &error), HOST_WAKE_PROCESS);

    // Ended, it wakes no further wait, though it is named again (it is
    // still a zombie of ours, so the id cannot have been reused).
    hostWatchProcess((unsigned long)first);
    EXPECT_EQ(hostWaitSocket(s.ours, false, kShortWaitMs, &error), 0);
    reap(first);

    // The next instance found is watched in its turn.
    pid_t second = childEndingAfter(100);
    hostWatchProcess((unsigned long)second);
    EXPECT_EQ(hostWaitSocket(s.ours, false, kLongWaitMs, &error), HOST_WAKE_PROCESS);
    reap(second);
}

TEST_F(PosixWaitTest, ARunningWatchedProcessLeavesTheWaitToTheSocket)
{
    SocketPair s;
    pid_t running = childEndingAfter(600000);
    hostWatchProcess((unsigned long)running);
    int error = -1;
    EXPECT_EQ(hostWaitSocket(s.ours, false, kShortWaitMs, &error), 0);
    ASSERT_EQ(write(s.peer, "x", 1), 1);
    EXPECT_EQ(hostWaitSocket(s.ours, false, kLongWaitMs, &error), HOST_WAKE_READ);
    // No longer watched: its end wakes nothing.
    hostWatchProcess(0);
    reap(running);
    char c;
    ASSERT_EQ(read(s.ours, &c, 1), 1);
    EXPECT_EQ(hostWaitSocket(s.ours, false, kShortWaitMs, &error), 0);
}

struct SocketCase {
    const char *name;
    bool dataWaiting;
    bool peerClosed;
    bool wantWrite;
    int expected;
};

class SocketReadiness : public PosixWaitTest, public ::testing::WithParamInterface<SocketCase> {};

TEST_P(SocketReadiness, TheWaitSaysWhatTheSocketIsReadyFor)
{
    const SocketCase &c = GetParam();
    SocketPair s;
    if (c.dataWaiting) {
        ASSERT_EQ(write(s.peer, "x", 1), 1);
    }
    if (c.peerClosed) {
        close(s.peer);
        s.peer = -1;
    }
    int error = -1;
    EXPECT_EQ(hostWaitSocket(s.ours, c.wantWrite, c.expected ? kLongWaitMs : kShortWaitMs, &error),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketReadiness,
    ::testing::Values(SocketCase{"Idle", false, false, false, 0},
                      SocketCase{"DataWaiting", true, false, false, HOST_WAKE_READ},
                      SocketCase{"PeerClosed", false, true, false, HOST_WAKE_READ},
                      SocketCase{"OutputQueued", false, false, true, HOST_WAKE_WRITE},
                      SocketCase{"DataAndOutput", true, false, true, HOST_WAKE_READ | HOST_WAKE_WRITE}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

// The control events' descriptor, served inside the waits: serving does not
// end a wait, which still ends on what it waits for or on its timeout.
namespace {
int eventsRead;
int eventFd = -1;
void serveEvents()
{
    char c;
    while (read(eventFd, &c, 1) == 1)
        eventsRead++;
}
}  // namespace

TEST(WaitServing, ControlEventsAreServedWithoutEndingTheWait)
{
    int events[2];
    ASSERT_EQ(pipe2(events, O_CLOEXEC | O_NONBLOCK), 0);
    eventFd = events[0];
    eventsRead = 0;
    waitsServeAlso(eventFd, serveEvents);

    // An event, then, later, the socket: the wait ends on the socket.
    SocketPair s;
    std::thread later([&] {
        usleep(20 * 1000);
        ASSERT_EQ(write(events[1], "e", 1), 1);
        usleep(20 * 1000);
        ASSERT_EQ(write(s.peer, "x", 1), 1);
    });
    int error = 0;
    EXPECT_EQ(hostWaitSocket(s.ours, false, kLongWaitMs, &error), HOST_WAKE_READ) << strerror(error);
    later.join();
    EXPECT_EQ(eventsRead, 1);

    // Events alone: the pause lasts its time.
    ASSERT_EQ(write(events[1], "ee", 2), 2);
    struct pollfd none = {s.peer, POLLIN, 0};  // nothing comes back to the peer
    EXPECT_EQ(waitServing(&none, 1, (int)kShortWaitMs), 0);
    EXPECT_EQ(eventsRead, 3);

    waitsServeAlso(-1, NULL);
    close(events[0]);
    close(events[1]);
}
