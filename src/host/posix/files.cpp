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

HostOpenResult hostOpenRegularFile(const char *path, FILE **file, char *why, size_t whySize)
{
    *file = NULL;
    // Without O_NONBLOCK, opening a named pipe waits for a writer, which
    // would hold the start for good; the look at what was opened comes
    // after, so nothing can be swapped in between.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return HOST_OPEN_MISSING;
        snprintf(why, whySize, "%s", strerror(errno));
        return HOST_OPEN_FAILED;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        snprintf(why, whySize, "%s", strerror(errno));
        close(fd);
        return HOST_OPEN_FAILED;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return HOST_OPEN_NOT_REGULAR;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *file = fdopen(fd, "rb");
    if (!*file) {
        snprintf(why, whySize, "%s", strerror(errno));
        close(fd);
        return HOST_OPEN_FAILED;
    }
    return HOST_OPEN_OK;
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

bool hostPathIsAbsolute(const char *path)
{
    return path[0] == '/';
}

const char *hostGetEnv(const char *name)
{
    return getenv(name);
}

void hostForgetEnv(void)
{
    // getenv hands out the environment itself: no copies to wipe.
}
