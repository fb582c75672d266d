// Keeping the broker password where it belongs on POSIX.
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include "host/host.h"

void hostWipe(void *p, size_t n)
{
    explicit_bzero(p, n);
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
