// The monotonic clock behind the run's own deadlines.
#include <windows.h>

#include "host/host.h"

unsigned long long hostMonotonicMs(void)
{
    // 64 bits: GetTickCount's 32 would wrap after 49 days of running.
    return (unsigned long long)GetTickCount64();
}
