// The lock types of lock.h on Windows.  The build puts this folder on the
// include path, so that lock.h finds this file or its POSIX namesake.
// An SRWLOCK, a CONDITION_VARIABLE and an INIT_ONCE are one pointer each,
// zero when unused: so the shared headers need not include <windows.h>
// (lock.cpp checks the sizes).
#ifndef ZEMTO_LOCK_TYPES_H
#define ZEMTO_LOCK_TYPES_H

struct HostLock {
    void *srw;
};
struct HostCond {
    void *cv;
};
struct HostOnce {
    void *once;
};
#define HOST_LOCK_INIT {0}
#define HOST_COND_INIT {0}
#define HOST_ONCE_INIT {0}

#endif
