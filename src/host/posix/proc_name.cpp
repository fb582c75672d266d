#include "host/posix/proc_name.h"

#include <string.h>

static const char DELETED_MARK[] = " (deleted)";

static void copyBaseName(const char *path, size_t len, char *out, size_t size)
{
    size_t start = len;
    while (start > 0 && path[start - 1] != '/')
        start--;
    size_t n = len - start;
    if (n >= size)
        n = size - 1;
    memcpy(out, path + start, n);
    out[n] = 0;
}

void exeNameFromProc(const char *exeLink, const char *cmdline, size_t cmdlineLen, char *out,
                     size_t size)
{
    if (size == 0)
        return;
    if (exeLink) {
        size_t len = strlen(exeLink);
        size_t mark = sizeof DELETED_MARK - 1;
        if (len > mark && strcmp(exeLink + len - mark, DELETED_MARK) == 0)
            len -= mark;
        copyBaseName(exeLink, len, out, size);
        return;
    }
    const char *end = cmdline ? (const char *)memchr(cmdline, 0, cmdlineLen) : NULL;
    size_t len = cmdline ? (end ? (size_t)(end - cmdline) : cmdlineLen) : 0;
    copyBaseName(cmdline ? cmdline : "", len, out, size);
}
