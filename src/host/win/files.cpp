// Where the executable lives, and what Windows has of file permissions.
#include <windows.h>

#include <string.h>

#include "host/host.h"

bool hostExeDir(char *out, size_t size)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
    // 0 is failure; a full buffer means the path was cut short.
    if (n == 0 || n >= sizeof path)
        return false;
    char *slash = strrchr(path, '\\');
    char *other = strrchr(path, '/');
    if (other != NULL && (slash == NULL || other > slash))
        slash = other;
    if (slash == NULL)
        return false;
    *slash = '\0';
    if (strlen(path) + 1 > size)
        return false;
    memcpy(out, path, strlen(path) + 1);
    return true;
}

char hostPathSeparator(void)
{
    return '\\';
}

// Windows files carry access control lists, not POSIX mode bits: there is
// no group or others reading to check, so the answer is always false.
bool hostFileReadableByOthers(int fd)
{
    (void)fd;
    return false;
}
