// A terminal is never the program's alone: it stays open after the end, and
// so does what was written to it.
#include "host/host.h"

bool hostConsoleIsOwn(void)
{
    return false;
}

void hostWaitForKey(void)
{
}
