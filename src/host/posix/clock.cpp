// The monotonic clock behind the run's own deadlines.
#include <time.h>

#include "host/host.h"

unsigned long long hostMonotonicMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (unsigned long long)ts.tv_sec * 1000u + (unsigned long long)ts.tv_nsec / 1000000u;
}
