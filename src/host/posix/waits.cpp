// The one place where the main thread waits (host/posix/waits.h).
#include "host/posix/waits.h"

#include <errno.h>
#include <poll.h>

#include "host/host.h"

static int alsoFd = -1;
static void (*alsoServe)(void);

void waitsServeAlso(int fd, void (*serve)(void))
{
    alsoFd = fd;
    alsoServe = serve;
}

int waitServing(struct pollfd *fds, int n, int timeoutMs)
{
    if (alsoFd < 0)
        return poll(fds, (nfds_t)n, timeoutMs);
    // One more entry, the last; the callers wait on two at most.
    struct pollfd all[4];
    if (n > 3) {
        errno = EINVAL;
        return -1;
    }
    long long deadline = timeoutMs < 0 ? -1 : (long long)hostMonotonicMs() + timeoutMs;
    for (;;) {
        for (int i = 0; i < n; i++) {
            all[i] = fds[i];
            all[i].revents = 0;
        }
        all[n].fd = alsoFd;
        all[n].events = POLLIN;
        all[n].revents = 0;
        int left = -1;
        if (deadline >= 0) {
            long long ms = deadline - (long long)hostMonotonicMs();
            left = ms < 0 ? 0 : (int)ms;
        }
        int ready = poll(all, (nfds_t)n + 1, left);
        if (ready <= 0)
            return ready;
        for (int i = 0; i < n; i++)
            fds[i].revents = all[i].revents;
        if (all[n].revents) {
            alsoServe();
            ready--;
        }
        if (ready > 0 || left == 0)
            return ready;
    }
}
