// The log file on POSIX: in $XDG_STATE_HOME/zemtomqtt (by default
// ~/.local/state/zemtomqtt) unless named absolutely, mode 0600, never
// opened through a symbolic link.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/log_file.h"
#include "host/output_queue.h"
#include "host/posix/writer_queue.h"

#define DATA_FOLDER_NAME "zemtomqtt"

// The user's home folder into out; false when there is none to be found.
static bool homeFolder(char *out, size_t size)
{
    const char *home = getenv("HOME");
    struct passwd pw, *found = NULL;
    char buffer[4096];
    if ((!home || home[0] != '/') && getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 &&
        found)
        home = found->pw_dir;
    if (!home || home[0] != '/')
        return false;
    int n = snprintf(out, size, "%s", home);
    return n > 0 && (size_t)n < size;
}

// Each missing folder of path made for its owner alone, as the XDG rules
// ask of the state folder itself; folders that exist are left as they are.
static bool makeFolders(char *path, char *why, size_t whySize)
{
    for (char *at = path + 1;; at++) {
        if (*at && *at != '/')
            continue;
        char was = *at;
        *at = 0;
        bool made = mkdir(path, 0700) == 0 || errno == EEXIST;
        if (!made)
            snprintf(why, whySize, "cannot make the folder %s: %s", path, strerror(errno));
        *at = was;
        if (!made)
            return false;
        if (!was)
            break;
    }
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
        snprintf(why, whySize, "%s is not a folder", path);
        return false;
    }
    return true;
}

bool logFileFolder(char *out, size_t size, char *why, size_t whySize)
{
    int n;
    char home[PATH_MAX];
    // A relative XDG_STATE_HOME is to be ignored, as the XDG rules say.
    const char *state = getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        n = snprintf(out, size, "%s/%s", state, DATA_FOLDER_NAME);
    else if (homeFolder(home, sizeof home))
        n = snprintf(out, size, "%s/.local/state/%s", home, DATA_FOLDER_NAME);
    else {
        snprintf(why, whySize, "no home folder to keep it in; name it with its full path");
        return false;
    }
    if (n < 0 || (size_t)n >= size) {
        snprintf(why, whySize, "the name is too long");
        return false;
    }
    return makeFolders(out, why, whySize);
}

bool logFileOpen(const char *path, LogFileHandle *file, unsigned long long *size, char *why,
                 size_t whySize)
{
    *file = LOG_FILE_CLOSED;
    // O_NONBLOCK: a named pipe in its place never holds the start.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  0600);
    if (fd < 0) {
        if (errno == ELOOP)
            snprintf(why, whySize, "it is a symbolic link, which is not followed");
        else if (errno == ENXIO)
            snprintf(why, whySize, "not a regular file");
        else
            snprintf(why, whySize, "%s", strerror(errno));
        return false;
    }
    struct stat st;
    bool refused = true;
    if (fstat(fd, &st) != 0)
        snprintf(why, whySize, "%s", strerror(errno));
    else if (!S_ISREG(st.st_mode))
        snprintf(why, whySize, "not a regular file");
    else if (st.st_uid != geteuid())
        snprintf(why, whySize, "it belongs to another user");
    else if (st.st_mode & (S_IRWXG | S_IRWXO))
        snprintf(why, whySize, "other users may read it; make it private (chmod 600 %s)", path);
    else
        refused = false;
    if (refused) {
        close(fd);
        return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *size = (unsigned long long)st.st_size;
    *file = fd;
    return true;
}

bool logFileWrite(LogFileHandle file, const char *data, size_t len, unsigned long long size,
                  char *why, size_t whySize)
{
    int fd = (int)file;
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            snprintf(why, whySize, "%s", n < 0 ? strerror(errno) : "nothing written");
            // What a full disk took of the line goes again: the file holds
            // whole lines only.
            int cut = ftruncate(fd, (off_t)size);
            (void)cut;  // nothing more to do about a file that takes nothing
            return false;
        }
        data += n;
        len -= (size_t)n;
    }
    return true;
}

void logFileClose(LogFileHandle file)
{
    if (file != LOG_FILE_CLOSED)
        close((int)file);
}

bool logFileRename(const char *from, const char *to, bool *gone, char *why, size_t whySize)
{
    if (rename(from, to) == 0)
        return true;
    *gone = errno == ENOENT;
    snprintf(why, whySize, "cannot rename it to %s: %s", to, strerror(errno));
    return false;
}

OutputQueue *logFileQueue(void (*sink)(const char *data, size_t len))
{
    // As the console's writer: the console events are the main thread's.
    return writerQueueCreate(sink, LOG_FILE_QUEUE_BYTES);
}
