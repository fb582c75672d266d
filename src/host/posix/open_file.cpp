// Opening a file the program reads (the settings file, certificates and
// keys), in a file of its own so that the unit tests of the settings open
// their files through it too.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host.h"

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
