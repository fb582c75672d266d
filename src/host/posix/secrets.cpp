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

void hostReleasePages(void *p, size_t n)
{
    uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t first = ((uintptr_t)p + page - 1) & ~(page - 1);
    uintptr_t end = ((uintptr_t)p + n) & ~(page - 1);
    if (end > first)
        madvise((void *)first, end - first, MADV_DONTNEED);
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
