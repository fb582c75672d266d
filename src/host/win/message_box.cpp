// The Win32 message box.
#include <windows.h>

#include "host/host.h"

// No owner window: the program has none, and a box without an owner is
// what the person at the PC sees on the desktop.  MB_SYSTEMMODAL puts the
// warning above every other window so that it cannot be missed.
void hostMessageBox(const char *text, const char *caption, bool systemModal)
{
    if (!hostDesktopVisible())
        return;
    MessageBoxA(NULL, text, caption, MB_OK | (systemModal ? MB_SYSTEMMODAL : 0));
}

bool hostDesktopVisible(void)
{
    USEROBJECTFLAGS flags;
    DWORD needed = 0;
    HWINSTA station = GetProcessWindowStation();
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed))
        return false;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}
