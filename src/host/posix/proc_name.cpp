#include "host/posix/proc_name.h"

#include <errno.h>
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

ProcNameSource procNameSource(int exeErrno, bool ownUser)
{
    if (exeErrno == 0)
        return PROC_NAME_EXE;
    if (exeErrno == ENOENT || !ownUser)
        return PROC_NAME_NONE;
    return PROC_NAME_ARGV0;
}

static bool readUid(const char **p, const char *end, unsigned long *out)
{
    const char *s = *p;
    while (s < end && (*s == '\t' || *s == ' '))
        s++;
    if (s >= end || *s < '0' || *s > '9')
        return false;
    unsigned long v = 0;
    while (s < end && *s >= '0' && *s <= '9')
        v = v * 10 + (unsigned long)(*s++ - '0');
    *out = v;
    *p = s;
    return true;
}

bool procStatusUids(const char *status, size_t len, unsigned long *realUid,
                    unsigned long *effectiveUid)
{
    static const char KEY[] = "Uid:";
    const char *end = status + len;
    const char *line = status;
    while (line < end) {
        const char *nl = (const char *)memchr(line, '\n', (size_t)(end - line));
        const char *lineEnd = nl ? nl : end;
        if ((size_t)(lineEnd - line) > sizeof KEY - 1 && memcmp(line, KEY, sizeof KEY - 1) == 0) {
            const char *p = line + sizeof KEY - 1;
            return readUid(&p, lineEnd, realUid) && readUid(&p, lineEnd, effectiveUid);
        }
        line = lineEnd + 1;
    }
    return false;
}
