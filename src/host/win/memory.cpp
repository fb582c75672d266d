// The heap on Windows.
#include "host/host.h"

void hostUseOneHeap(void)
{
    // The process heap already serves every thread.
}
