#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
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

bool hostFileOwnerTrusted(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    return st.st_uid == geteuid() || st.st_uid == 0;
}

void hostPrivateFileFix(const char *path, char *out, size_t size)
{
    snprintf(out, size, "chmod 600 %s", path);
}

void hostTrustedOwnerFix(const char *path, char *out, size_t size)
{
    (void)path;
    snprintf(out, size, "it must be owned by the user that runs the program or by root");
}

bool hostPathIsAbsolute(const char *path)
{
    return path[0] == '/';
}

const char *hostGetEnv(const char *name)
{
    return getenv(name);
}

void hostForgetEnvCopies(void)
{
    // getenv hands out the environment itself: no copies to wipe.
}
