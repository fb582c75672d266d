/*
 * Casts the one-pointer lock types to Win32's slim primitives and calls those; a timed wait takes
 * an absolute tick count, so repeated waits share one end.
 */
#include <windows.h>

#include "host/lock.h"

static_assert(sizeof(HostLock) == sizeof(SRWLOCK), "HostLock must hold an SRWLOCK");
static_assert(sizeof(HostCond) == sizeof(CONDITION_VARIABLE), "HostCond must hold a CONDITION_VARIABLE");
static_assert(sizeof(HostOnce) == sizeof(INIT_ONCE), "HostOnce must hold an INIT_ONCE");

void hostLock(HostLock *lock) { AcquireSRWLockExclusive((PSRWLOCK)lock); }

void hostUnlock(HostLock *lock) { ReleaseSRWLockExclusive((PSRWLOCK)lock); }

// The caller holds the lock; it is released during the sleep and held again on return. Wakes can
// be spurious, so recheck the condition in a loop.
void hostCondWait(HostCond *cond, HostLock *lock)
{
    SleepConditionVariableSRW((PCONDITION_VARIABLE)cond, (PSRWLOCK)lock, INFINITE, 0);
}

unsigned long long hostCondDeadline(unsigned ms) { return GetTickCount64() + ms; }

bool hostCondWaitUntil(HostCond *cond, HostLock *lock, unsigned long long deadline)
{
    unsigned long long now = GetTickCount64();
    if (now >= deadline)
        return false;
    // Cannot wrap, as now is below deadline: 5000 - 4800 sleeps 200 ms.
    SleepConditionVariableSRW((PCONDITION_VARIABLE)cond, (PSRWLOCK)lock, (DWORD)(deadline - now), 0);
    // The clock decides, so even a signalled wake gives false once the deadline is reached.
    return GetTickCount64() < deadline;
}

void hostCondSignal(HostCond *cond) { WakeConditionVariable((PCONDITION_VARIABLE)cond); }

void hostCondBroadcast(HostCond *cond) { WakeAllConditionVariable((PCONDITION_VARIABLE)cond); }

static BOOL CALLBACK runOnce(PINIT_ONCE, PVOID init, PVOID *)
{
    ((void (*)(void))init)();
    // FALSE would leave the once undone, and the next caller would run init again.
    return TRUE;
}

void hostOnce(HostOnce *once, void (*init)(void))
{
    InitOnceExecuteOnce((PINIT_ONCE)once, runOnce, (PVOID)init, NULL);
}
