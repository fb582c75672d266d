#include <windows.h>

#include <errno.h>
#include <process.h>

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
    delete (ThreadStart *)p;
    start.task(start.arg);
    return 0;
}

bool hostStartThread(void (*task)(void *), void *arg, int *error)
{
    ThreadStart *start = new ThreadStart{task, arg};
    // _beginthreadex rather than CreateThread: the thread uses the C
    // runtime (errno, the client library's allocations).
    uintptr_t handle = _beginthreadex(NULL, 0, threadMain, start, 0, NULL);
    if (handle == 0) {
        *error = errno;
        delete start;
        return false;
    }
    CloseHandle((HANDLE)handle);  // detached: nobody waits for it
    return true;
}
