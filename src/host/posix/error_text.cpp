#include <netdb.h>
#include <stdio.h>
#include <string.h>

#include "host/host.h"

void hostErrorText(int code, bool lookup, char *out, size_t size)
{
    if (lookup) {
        snprintf(out, size, "%s", gai_strerror(code));
        return;
    }
    char buf[256];
    // The GNU strerror_r returns its text, which need not be in buf.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char *text = strerror_r(code, buf, sizeof buf);
#else
    const char *text = strerror_r(code, buf, sizeof buf) == 0 ? buf : "unknown error";
#endif
    snprintf(out, size, "%s", text);
}
