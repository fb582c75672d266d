#include <windows.h>

#include <stdio.h>

#include "host/host.h"
#include "host/win/wide.h"

// libmosquitto leaves WSAGetLastError()'s code in errno after a failed
// connect, and getaddrinfo's own code (also a WSA code) after a failed
// look-up: the system's message table has texts for both.  English where
// the PC has it, so that a line reads the same on every PC of a fleet;
// else the user's language, as UTF-8 like every line.
void hostErrorText(int code, bool lookup, char *out, size_t size)
{
    (void)lookup;
    char text[512];
    if (!systemErrorMessage((unsigned long)code, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text,
                            sizeof text) &&
        !systemErrorMessage((unsigned long)code, 0, text, sizeof text)) {
        snprintf(out, size, "error %d", code);
        return;
    }
    snprintf(out, size, "%s (%d)", text, code);
}
