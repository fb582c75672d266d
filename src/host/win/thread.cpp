#include <windows.h>

#include <errno.h>
#include <process.h>
#include <stdlib.h>

#include "host/host.h"

namespace {
struct ThreadStart {
    void (*task)(void *);
    void *arg;
};
}

static unsigned __stdcall threadMain(void *p)
{
    ThreadStart start = *(ThreadStart *)p;
    free(p);
    start.task(start.arg);
    return 0;
}

bool hostStartThread(void (*task)(void *), void *arg, int *error)
{
    ThreadStart *start = (ThreadStart *)malloc(sizeof *start);
    if (!start) {
        *error = ENOMEM;
        return false;
    }
    start->task = task;
    start->arg = arg;
    // _beginthreadex rather than CreateThread: the thread uses the C
    // runtime (errno, the client library's allocations).
    uintptr_t handle = _beginthreadex(NULL, 0, threadMain, start, 0, NULL);
    if (handle == 0) {
        *error = errno;
        free(start);
        return false;
    }
    CloseHandle((HANDLE)handle);  // detached: nobody waits for it
    return true;
}
