#include "host/lock.h"

#include <errno.h>
#include <time.h>

void hostLock(HostLock *lock) { pthread_mutex_lock(&lock->m); }

void hostUnlock(HostLock *lock) { pthread_mutex_unlock(&lock->m); }

void hostCondWait(HostCond *cond, HostLock *lock) { pthread_cond_wait(&cond->c, &lock->m); }

unsigned long long hostCondDeadline(unsigned ms)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (unsigned long long)now.tv_sec * 1000u + (unsigned long long)now.tv_nsec / 1000000u + ms;
}

bool hostCondWaitUntil(HostCond *cond, HostLock *lock, unsigned long long deadline)
{
    // On the monotonic clock, which a change of the system time does not
    // move; a condition from the static initialiser waits on the realtime
    // clock, so the clock is named at each wait.
    struct timespec at;
    at.tv_sec = (time_t)(deadline / 1000u);
    at.tv_nsec = (long)(deadline % 1000u) * 1000000L;
    return pthread_cond_clockwait(&cond->c, &lock->m, CLOCK_MONOTONIC, &at) != ETIMEDOUT;
}

void hostCondSignal(HostCond *cond) { pthread_cond_signal(&cond->c); }

void hostCondBroadcast(HostCond *cond) { pthread_cond_broadcast(&cond->c); }

void hostOnce(HostOnce *once, void (*init)(void)) { pthread_once(&once->once, init); }
