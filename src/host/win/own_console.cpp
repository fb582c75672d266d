// Whether the console is this program's alone, and a wait for a key on it.
#include <windows.h>
#include <conio.h>

#include "host/host.h"

bool hostConsoleIsOwn(void)
{
    // A command prompt is on the list too; 0 means no console at all.
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

void hostWaitForKey(void)
{
    // An extended key sends a second code, which nobody reads after this.
    _getch();
}
