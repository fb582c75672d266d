// The heap on POSIX.
#include <malloc.h>

#include "host/host.h"

void hostUseOneHeap(void)
{
    // glibc gives each further thread that allocates a heap of its own, and
    // the connection attempt's thread (name lookup, TLS handshake) would
    // leave its pages resident there for the rest of the run.  The threads
    // allocate little and seldom: one heap serves them all.
    mallopt(M_ARENA_MAX, 1);
}
