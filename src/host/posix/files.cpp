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

// A folder from the environment variable var, with tail appended; empty
// when the variable is unset or, as the base directory specification
// wants, not an absolute path.
static void folderFromEnv(const char *var, const char *tail, char *out, size_t size)
{
    const char *base = getenv(var);
    out[0] = 0;
    if (!base || base[0] != '/')
        return;
    int n = snprintf(out, size, "%s%s", base, tail);
    if (n < 0 || (size_t)n >= size)
        out[0] = 0;
}

// Beside the binary, as on Windows; then the user's own configuration
// folder of the base directory specification; then the system's, which
// holds settings for every user of the PC (and so no password: the file
// would have to be readable by them all).
bool hostSettingsFolder(int index, char *out, size_t size)
{
    switch (index) {
    case 0:
        if (!hostExeDir(out, size))
            out[0] = 0;
        return true;
    case 1:
        // Unset, empty or relative: the specification's default.
        folderFromEnv("XDG_CONFIG_HOME", "/zemtomqtt", out, size);
        if (!out[0])
            folderFromEnv("HOME", "/.config/zemtomqtt", out, size);
        return true;
    case 2:
        snprintf(out, size, "%s", "/etc/zemtomqtt");
        return true;
    default:
        return false;
    }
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
