// The main thread's waits (the network step, the pauses, the message box)
// also serve the console's control events, which come in as a descriptor's
// input: so no thread of their own has to wait for them, and none of them
// waits longer than the main thread's longest wait, which is at most a
// network step wherever no box is open, and with one open is for the box.
#ifndef ZEMTO_POSIX_WAITS_H
#define ZEMTO_POSIX_WAITS_H

#include <poll.h>

// From now on every wait also watches fd and calls serve when it is readable.
void waitsServeAlso(int fd, void (*serve)(void));

// poll(2) on fds[0..n-1] (n may be 0) for at most timeoutMs, -1 for no limit,
// serving control events meanwhile; their serving does not end the wait.
// As poll: the number of fds with events, 0 when the time ran out, -1 with
// errno on a failure (EINTR included).
int waitServing(struct pollfd *fds, int n, int timeoutMs);

#endif
