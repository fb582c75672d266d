// Locks and wake-ups between the program's threads, straight over the
// system's own (pthreads; SRW locks and condition variables on Windows).
// The program uses no part of the C++ runtime that can throw, so that none
// of its unwinder has to be in the executable.
#ifndef ZEMTO_LOCK_H
#define ZEMTO_LOCK_H

// HostLock, HostCond, HostOnce and their HOST_..._INIT: each system's own
// (posix/lock_types.h, win/lock_types.h), the build picks one.
#include "lock_types.h"

// Each starts from its HOST_..._INIT.
void hostLock(HostLock *lock);
void hostUnlock(HostLock *lock);

// Releases lock, waits for a wake-up and takes lock again.  Wake-ups may
// come without a cause: callers wait in a loop over what they wait for.
void hostCondWait(HostCond *cond, HostLock *lock);
// The same, but only until deadline, a time from hostCondDeadline; false
// once it has passed.
bool hostCondWaitUntil(HostCond *cond, HostLock *lock, unsigned long long deadline);
// The time ms milliseconds from now, on the system's monotonic clock read
// here, not through hostMonotonicMs, whose clock the tests' host layer moves
// by hand.
unsigned long long hostCondDeadline(unsigned ms);
void hostCondSignal(HostCond *cond);
void hostCondBroadcast(HostCond *cond);

// Runs init the first time any thread comes here with once; every other
// caller returns only after it has run.
void hostOnce(HostOnce *once, void (*init)(void));

#endif
