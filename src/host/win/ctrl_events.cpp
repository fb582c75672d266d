// Console control events on Windows: the console calls the handler on a
// thread it creates for each event.
#include <windows.h>

#include "host/ctrl_handler.h"
#include "host/host.h"

// The CTRL_EVENT_* codes of host.h are the console's own values, so the
// event code is handed on unchanged.
static_assert(CTRL_EVENT_C == CTRL_C_EVENT && CTRL_EVENT_BREAK == CTRL_BREAK_EVENT &&
                  CTRL_EVENT_CLOSE == CTRL_CLOSE_EVENT && CTRL_EVENT_LOGOFF == CTRL_LOGOFF_EVENT &&
                  CTRL_EVENT_SHUTDOWN == CTRL_SHUTDOWN_EVENT,
              "host event codes must be the console's");

// The console wants the WINAPI calling convention and a whole BOOL, so the
// shared handler is wrapped here rather than registered directly.
static BOOL WINAPI consoleCtrlHandler(DWORD controlType)
{
    bool handled = ctrlHandler(controlType);
    // Only a handled Ctrl-C leaves the run going.  Any other event ends the
    // process: passed on, by the system's default handling; close and
    // shutdown, once this returns.  The event's line and those before it go
    // out first, and the console gets its settings back.
    if (!(controlType == CTRL_C_EVENT && handled))
        hostFlushOutput();
    return handled ? TRUE : FALSE;
}

bool hostInstallCtrlHandler(void)
{
    return SetConsoleCtrlHandler(consoleCtrlHandler, TRUE) != 0;
}
