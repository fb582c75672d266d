// The parts of the fake host layer that rest on POSIX and OpenSSL: real
// files, and the system trust store.  A file of their own, so that the rest
// of the fake also builds for Windows (the host layer's tests under wine).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fake_host.h"
#include "host/host.h"

void hostForgetEnv(const char *name) { unsetenv(name); }

// Real files, opened as the program opens them, so that the settings and
// certificate tests read what they wrote; who may read them is the fake's.
HostOpenResult hostOpenRegularFile(const char *path, FILE **file, char *why, size_t whySize)
{
    *file = NULL;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return HOST_OPEN_MISSING;
        snprintf(why, whySize, "%s", strerror(errno));
        return HOST_OPEN_FAILED;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return HOST_OPEN_NOT_REGULAR;
    }
    *file = fdopen(fd, "rb");
    return HOST_OPEN_OK;
}

bool hostLoadSystemTrust(void *sslCtx)
{
    if (fakeHost.systemTrustFails)
        return false;
    return SSL_CTX_set_default_verify_paths((SSL_CTX *)sslCtx) == 1;
}
