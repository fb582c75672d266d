#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host.h"
#include "host/text_scan.h"

// The first line of a small file, without its line end, into buf (size
// bytes); empty when it cannot be read.
static void firstLine(const char *path, char *buf, size_t size)
{
    buf[0] = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return;
    ssize_t n = read(fd, buf, size - 1);
    close(fd);
    if (n <= 0)
        n = 0;
    buf[n] = 0;
    const char *end = findAnyOf(buf, "\r\n");
    if (end)
        buf[end - buf] = 0;
}

bool hostMachineIdentity(char *out, size_t size)
{
    char id[256];
    firstLine("/etc/machine-id", id, sizeof id);
    if (!id[0])
        firstLine("/var/lib/dbus/machine-id", id, sizeof id);
    // The host name too: PCs cloned from one image may share a machine id,
    // but not their names on one network.
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0)
        name[0] = 0;
    name[sizeof name - 1] = 0;
    if (!id[0] && !name[0])
        return false;
    snprintf(out, size, "%s\n%s", id, name);
    return true;
}

unsigned hostRandom(void)
{
    unsigned value = 0;
    // The kernel's pool, without waiting for it to be seeded at boot: then
    // the device, which never waits either.
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == (ssize_t)sizeof value)
        return value;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (read(fd, &value, sizeof value) != (ssize_t)sizeof value)
            value = 0;
        close(fd);
    }
    return value;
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
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/ZemtoMqtt-%s.lock", dir, name);
    // O_NOFOLLOW: a symbolic link planted under the name is refused, not
    // followed; O_NONBLOCK: a FIFO planted there cannot hold the open.  The
    // file is only locked, never written, and readable by every user, so
    // that another user's instance can lock it too.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    int fd = open(path, O_RDWR | O_CREAT | flags, 0644);
    if (fd < 0 && errno == EACCES)
        fd = open(path, O_RDONLY | flags);  // another user's file
    if (fd < 0) {
        snprintf(error, errorSize, "cannot open %s: %s", path, strerror(errno));
        return INSTANCE_LOCK_FAILED;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        snprintf(error, errorSize, "%s is not a plain file", path);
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
        snprintf(error, errorSize, "cannot lock %s: %s", path, strerror(err));
        return INSTANCE_LOCK_FAILED;
    }
    // Kept open: the lock lasts as long as the process, however it ends.
    return INSTANCE_LOCK_TAKEN;
}
