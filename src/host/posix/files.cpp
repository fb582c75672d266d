#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host.h"

bool hostExeDir(char *out, size_t size)
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = 0;
    char *slash = strrchr(path, '/');
    if (!slash)
        return false;
    size_t len = (size_t)(slash - path);
    if (len == 0)
        len = 1;  // the root folder keeps its slash
    if (len >= size)
        return false;
    memcpy(out, path, len);
    out[len] = 0;
    return true;
}

char hostPathSeparator(void)
{
    return '/';
}

bool hostFileReadableByOthers(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}
