// Waiting on the client's socket and, through a pidfd, on the watched
// program: the wait ends as soon as either has something to say.
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include "host/host.h"
#include "host/posix/pidfd.h"
#include "host/posix/waits.h"

static unsigned long watchedPid;
static int watchedFd = -1;  // -1: none, or its end has been reported

void hostWatchProcess(unsigned long pid)
{
    if (pid == watchedPid)
        return;
    if (watchedFd >= 0)
        close(watchedFd);
    watchedPid = pid;
    // A kernel before 5.3, or a sandbox that forbids pidfds, leaves the
    // wait to the socket and its timeout, as before.
    watchedFd = pid ? pidfdOpen((pid_t)pid) : -1;
}

int hostWaitSocket(int sock, bool wantWrite, unsigned timeoutMs, int *error)
{
    struct pollfd fds[2];
    fds[0].fd = sock;
    fds[0].events = (short)(POLLIN | (wantWrite ? POLLOUT : 0));
    fds[0].revents = 0;
    fds[1].fd = watchedFd;
    fds[1].events = POLLIN;
    fds[1].revents = 0;
    int n = waitServing(fds, watchedFd >= 0 ? 2 : 1, timeoutMs > (unsigned)INT_MAX ? -1 : (int)timeoutMs);
    if (n < 0) {
        *error = errno == EINTR ? 0 : errno;
        return -1;
    }
    int woke = 0;
    // A closed or failed socket is for the read to find out.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))
        woke |= HOST_WAKE_READ;
    if (fds[0].revents & POLLOUT)
        woke |= HOST_WAKE_WRITE;
    if (watchedFd >= 0 && fds[1].revents) {
        // Ended for good: its pidfd would stay readable and turn every
        // later wait into a spin.
        woke |= HOST_WAKE_PROCESS;
        close(watchedFd);
        watchedFd = -1;
    }
    return woke;
}
