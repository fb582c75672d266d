#include "host/log.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void formatLogPrefix(const HostTime *t, char *out)
{
    // Room for any int, so that odd clock values can only widen the text,
    // which is then cut to the fixed prefix length.
    char text[96];
    snprintf(text, sizeof text, "[%04d-%02d-%02d %02d:%02d:%02d.%03d] ", t->year, t->month,
             t->day, t->hour, t->minute, t->second, t->millisecond);
    memcpy(out, text, LOG_PREFIX_LEN);
    out[LOG_PREFIX_LEN] = 0;
}

void logPrintf(const char *format, ...)
{
    HostTime now;
    hostLocalTime(&now);

    // Prefix and message go out in one write: on Windows the control
    // handler's thread logs too, and a line must never be torn apart or
    // half lost.
    char small[512];
    formatLogPrefix(&now, small);

    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(small + LOG_PREFIX_LEN, sizeof small - LOG_PREFIX_LEN, format, ap);
    va_end(ap);
    if (n < 0)
        return;

    size_t total = LOG_PREFIX_LEN + (size_t)n;
    if (total < sizeof small) {
        hostWriteOut(small, total);
        return;
    }

    char *big = (char *)malloc(total + 1);
    if (!big)
        return;
    memcpy(big, small, LOG_PREFIX_LEN);
    va_start(ap, format);
    vsnprintf(big + LOG_PREFIX_LEN, (size_t)n + 1, format, ap);
    va_end(ap);
    hostWriteOut(big, total);
    free(big);
}
