/*
 * Works from sizes and names alone, touching no file.
 */
#include <stdio.h>

#include "host/log_file.h"

bool logFileMustRotate(unsigned long long size, size_t len, unsigned long long maxBytes)
{
    return maxBytes > 0 && size > 0 && size + len > maxBytes;
}

bool logFileRotatedName(const char *path, char *out, size_t size)
{
    // n leaves out the terminator, so n == size already means truncation.
    int n = snprintf(out, size, "%s.1", path);
    return n > 0 && (size_t)n < size;
}
