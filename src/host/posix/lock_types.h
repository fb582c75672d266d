// The lock types of lock.h on POSIX: pthreads' own.  The build puts this
// folder on the include path, so that lock.h finds this file or its Windows
// namesake.
#ifndef ZEMTO_LOCK_TYPES_H
#define ZEMTO_LOCK_TYPES_H

#include <pthread.h>

struct HostLock {
    pthread_mutex_t m;
};
struct HostCond {
    pthread_cond_t c;
};
struct HostOnce {
    pthread_once_t once;
};
#define HOST_LOCK_INIT {PTHREAD_MUTEX_INITIALIZER}
#define HOST_COND_INIT {PTHREAD_COND_INITIALIZER}
#define HOST_ONCE_INIT {PTHREAD_ONCE_INIT}

#endif
