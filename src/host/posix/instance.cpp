#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/host.h"

// The first line of a small file, without its line end; empty when it
// cannot be read.
static std::string firstLine(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return "";
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return "";
    buf[n] = 0;
    // By hand rather than with strcspn, whose code glibc keeps apart from
    // everything else the program runs (see the command line's check).
    for (char *c = buf; *c; c++) {
        if (*c == '\r' || *c == '\n') {
            *c = 0;
            break;
        }
    }
    return buf;
}

bool hostMachineIdentity(char *out, size_t size)
{
    std::string id = firstLine("/etc/machine-id");
    if (id.empty())
        id = firstLine("/var/lib/dbus/machine-id");
    // The host name too: PCs cloned from one image may share a machine id,
    // but not their names on one network.
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0)
        name[0] = 0;
    name[sizeof name - 1] = 0;
    if (id.empty() && !name[0])
        return false;
    snprintf(out, size, "%s\n%s", id.c_str(), name);
    return true;
}

// A system-wide folder that every user may create files in and that
// nobody may swap another user's files in: world-writable with the sticky
// bit, owned by root.
static bool sharedLockFolder(const char *dir)
{
    struct stat st;
    return lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & (S_IWOTH | S_ISVTX)) == (S_IWOTH | S_ISVTX);
}

InstanceLock hostInstanceLock(const char *name, char *error, size_t errorSize)
{
    const char *dir = sharedLockFolder("/run/lock") ? "/run/lock" : "/tmp";
    std::string path = std::string(dir) + "/ZemtoMqtt-" + name + ".lock";
    // O_NOFOLLOW: a symbolic link planted under the name is refused, not
    // followed; O_NONBLOCK: a FIFO planted there cannot hold the open.  The
    // file is only locked, never written, and readable by every user, so
    // that another user's instance can lock it too.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | flags, 0644);
    if (fd < 0 && errno == EACCES)
        fd = open(path.c_str(), O_RDONLY | flags);  // another user's file
    if (fd < 0) {
        snprintf(error, errorSize, "cannot open %s: %s", path.c_str(), strerror(errno));
        return INSTANCE_LOCK_FAILED;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        snprintf(error, errorSize, "%s is not a plain file", path.c_str());
        close(fd);
        return INSTANCE_LOCK_FAILED;
    }
    // Readable by all whatever the umask was when it was made.
    if (st.st_uid == geteuid() && (st.st_mode & 0777) != 0644)
        (void)fchmod(fd, 0644);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        if (err == EWOULDBLOCK)
            return INSTANCE_LOCK_HELD;
        snprintf(error, errorSize, "cannot lock %s: %s", path.c_str(), strerror(err));
        return INSTANCE_LOCK_FAILED;
    }
    // Kept open: the lock lasts as long as the process, however it ends.
    return INSTANCE_LOCK_TAKEN;
}
