#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "host/host.h"

// libmosquitto leaves WSAGetLastError()'s code in errno after a failed
// connect, and getaddrinfo's own code (also a WSA code) after a failed
// look-up: the system's message table has texts for both.
void hostErrorText(int code, bool lookup, char *out, size_t size)
{
    (void)lookup;
    char buf[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                             (DWORD)code, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), buf,
                             sizeof buf, NULL);
    if (n == 0)
        n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                           (DWORD)code, 0, buf, sizeof buf, NULL);
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ' ||
                     buf[n - 1] == '.'))
        n--;
    if (n == 0) {
        snprintf(out, size, "error %d", code);
        return;
    }
    buf[n] = 0;
    snprintf(out, size, "%s (%d)", buf, code);
}
