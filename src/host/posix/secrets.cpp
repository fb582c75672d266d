// Keeping the broker password where it belongs on POSIX.
#include <stdlib.h>
#include <string.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "host/host.h"

void hostWipe(void *p, size_t n)
{
    explicit_bzero(p, n);
}

// Given back rather than overwritten: the pages are then not resident
// either.  The frame's own address, not a local's: a sanitizer may keep
// locals elsewhere.
__attribute__((noinline)) void hostEraseStackBelow(size_t n)
{
    uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t frame = (uintptr_t)__builtin_frame_address(0);
    // Below the frame lie only those of the call that gives the pages
    // back, well within the page left out.
    uintptr_t end = (frame & ~(page - 1)) - page;
    uintptr_t start = end - (n & ~(page - 1));
    // Parts of the range that the stack has never reached are not mapped:
    // they are passed over, and the rest is given back all the same.
    madvise((void *)start, end - start, MADV_DONTNEED);
}

void hostForgetEnv(const char *name)
{
    // unsetenv only drops the pointer from environ: the text itself, in the
    // block the process was started with, would still be read through
    // /proc/<pid>/environ.
    char *v = getenv(name);
    if (v)
        hostWipe(v, strlen(v));
    unsetenv(name);
}

bool hostNoCoreDumps(void)
{
    // Not PR_SET_DUMPABLE: it would also hand /proc/<pid> to root, out of
    // reach of the same user's tools.
    struct rlimit none = {0, 0};
    return setrlimit(RLIMIT_CORE, &none) == 0;
}
