#include "host/ctrl_handler.h"

#include "host/host.h"
#include "host/log.h"

bool ctrlHandler(unsigned long controlType)
{
    switch (controlType) {
    case CTRL_EVENT_C:
        logPrintf("ctrl-c event\n\n");
        return true;
    case CTRL_EVENT_BREAK:
        logPrintf("ctrl-break event\n\n");
        return false;
    case CTRL_EVENT_CLOSE:
        // The system ends the process once this returns, whatever we answer.
        logPrintf("ctrl-close event\n\n");
        return true;
    case CTRL_EVENT_LOGOFF:
        logPrintf("ctrl-logoff event\n\n");
        return false;
    case CTRL_EVENT_SHUTDOWN:
        logPrintf("ctrl-shutdown event\n\n");
        return true;
    default:
        return false;
    }
}
