// Descriptors that stand for one process (Linux 5.3 on): held, one cannot
// be taken over by a process that reuses the id, and it turns readable
// when the process ends.  The C library may not wrap the calls yet.
#ifndef ZEMTO_POSIX_PIDFD_H
#define ZEMTO_POSIX_PIDFD_H

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

// A pidfd for pid, or -1 with errno (ESRCH: no such process; ENOSYS or
// EPERM: a kernel or a sandbox without them).
inline int pidfdOpen(pid_t pid)
{
    return (int)syscall(SYS_pidfd_open, pid, 0);
}

// Sends sig to the process pidfd stands for; 0, or -1 with errno.
inline int pidfdSendSignal(int pidfd, int sig)
{
    return (int)syscall(SYS_pidfd_send_signal, pidfd, sig, NULL, 0);
}

#endif
