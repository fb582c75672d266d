// The process list on POSIX: the numeric folders of /proc.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/host.h"
#include "host/posix/pidfd.h"
#include "host/posix/proc_name.h"

// The entries are read in blocks of our own rather than through opendir,
// whose 32 KiB buffer would stay resident in the heap between walks, and a
// walk runs after every network step while the link is up.
#define DIRENT_BLOCK 4096

struct LinuxDirent64 {
    unsigned long long ino;
    long long off;
    unsigned short reclen;
    unsigned char type;
    char name[];
};

struct ProcessSnapshot {
    int procFd;
    size_t used, filled;
    char block[DIRENT_BLOCK];
};

ProcessSnapshot *hostProcessSnapshotOpen(void)
{
    int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0)
        return NULL;
    ProcessSnapshot *snap = (ProcessSnapshot *)malloc(sizeof *snap);
    if (!snap) {
        close(procFd);
        return NULL;
    }
    snap->procFd = procFd;
    snap->used = snap->filled = 0;
    return snap;
}

// The next entry's name, NULL at the end of the folder or on an error.
static const char *nextEntryName(ProcessSnapshot *snap)
{
    if (snap->used >= snap->filled) {
        long n = syscall(SYS_getdents64, snap->procFd, snap->block, sizeof snap->block);
        if (n <= 0)
            return NULL;
        snap->used = 0;
        snap->filled = (size_t)n;
    }
    LinuxDirent64 *d = (LinuxDirent64 *)(snap->block + snap->used);
    snap->used += d->reclen;
    return d->name;
}

static bool parsePid(const char *name, unsigned long *pid)
{
    if (*name < '1' || *name > '9')
        return false;
    char *end;
    unsigned long v = strtoul(name, &end, 10);
    if (*end)
        return false;
    *pid = v;
    return true;
}

static ssize_t readSmallFile(int dirFd, const char *path, char *buf, size_t size)
{
    int fd = openat(dirFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, buf, size);
    close(fd);
    return n;
}

// The base name of the executable behind /proc/<pid>/exe, read relative to
// dirFd; false when the link cannot be read, with errno saying why.
static bool exeLinkName(int dirFd, const char *exePath, char *out, size_t size)
{
    char link[PATH_MAX];
    ssize_t n = readlinkat(dirFd, exePath, link, sizeof link - 1);
    if (n < 0)
        return false;
    link[n] = 0;
    exeNameFromProc(link, NULL, 0, out, size);
    return true;
}

// Is the process of the program's own user: started by it and running with
// its rights?
static bool ownUserProcess(int procFd, unsigned long pid)
{
    char path[64], status[4096];
    snprintf(path, sizeof path, "%lu/status", pid);
    ssize_t len = readSmallFile(procFd, path, status, sizeof status);
    unsigned long realUid, effectiveUid;
    return len > 0 && procStatusUids(status, (size_t)len, &realUid, &effectiveUid) &&
           realUid == (unsigned long)getuid() && effectiveUid == (unsigned long)geteuid();
}

// The name from the command line's first word.
static void nameFromCommandLine(int procFd, unsigned long pid, char *out, size_t size)
{
    char path[64], cmdline[PATH_MAX];
    snprintf(path, sizeof path, "%lu/cmdline", pid);
    ssize_t len = readSmallFile(procFd, path, cmdline, sizeof cmdline);
    exeNameFromProc(NULL, cmdline, len > 0 ? (size_t)len : 0, out, size);
}

// The name the walk knows process pid by (empty when it has none), read
// through /proc open as procFd.
static void processName(int procFd, unsigned long pid, char *out, size_t size)
{
    char path[64];
    snprintf(path, sizeof path, "%lu/exe", pid);
    if (exeLinkName(procFd, path, out, size))
        return;
    int exeErrno = errno;
    // ENOENT: no memory image (a kernel thread, often most of the list, or
    // an ended process), whose cmdline is empty as well: nothing more to
    // read.
    bool own = exeErrno != ENOENT && ownUserProcess(procFd, pid);
    if (procNameSource(exeErrno, own) != PROC_NAME_ARGV0) {
        exeNameFromProc(NULL, NULL, 0, out, size);
        return;
    }
    nameFromCommandLine(procFd, pid, out, size);
}

bool hostProcessSnapshotNext(ProcessSnapshot *snap, ProcessEntry *entry)
{
    // Paths relative to the open /proc: one lookup less for every process,
    // and the list is walked after every network step while the link is up.
    const char *name;
    while ((name = nextEntryName(snap)) != NULL) {
        unsigned long pid;
        if (!parsePid(name, &pid))
            continue;
        processName(snap->procFd, pid, entry->exeFile, sizeof entry->exeFile);
        entry->pid = pid;
        return true;
    }
    return false;
}

void hostProcessSnapshotClose(ProcessSnapshot *snap)
{
    close(snap->procFd);
    free(snap);
}

static ProcessEndResult signalResult(int rc)
{
    if (rc == 0)
        return PROCESS_ENDED;
    return errno == ESRCH ? PROCESS_NOT_IT : PROCESS_REFUSED;
}

ProcessEndResult hostProcessTerminate(unsigned long pid, const char *name)
{
    // Held, the pidfd stands for this one process: should the id be freed
    // and reused after the name check below, the signal fails instead of
    // reaching the newcomer.  A kernel without pidfds (before 5.3), or a
    // sandbox that forbids them, leaves the plain kill after the check.
    int pidfd = pidfdOpen((pid_t)pid);
    if (pidfd < 0 && errno == ESRCH)
        return PROCESS_NOT_IT;

    int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char now[sizeof ((ProcessEntry *)0)->exeFile] = "";
    if (procFd >= 0) {
        processName(procFd, pid, now, sizeof now);
        close(procFd);
    }
    ProcessEndResult result;
    if (procFd < 0)
        // Out of descriptors: not checked, so not ended, and said so.
        result = PROCESS_REFUSED;
    else if (strcmp(now, name) != 0)
        result = PROCESS_NOT_IT;
    else if (pidfd >= 0)
        // SIGKILL, like TerminateProcess: unconditional, not waited for.
        result = signalResult(pidfdSendSignal(pidfd, SIGKILL));
    else
        result = signalResult(kill((pid_t)pid, SIGKILL));
    if (pidfd >= 0)
        close(pidfd);
    return result;
}

bool hostProcessInScope(unsigned long)
{
    // The kill reaches only the user's own processes; the watchdog sees
    // every user's, as ever on this build.
    return true;
}

bool hostProcessHasName(unsigned long pid, const char *name)
{
    char path[64];
    char exe[sizeof ((ProcessEntry *)0)->exeFile];
    snprintf(path, sizeof path, "/proc/%lu/exe", pid);
    // Ended, or not ours to inspect: the walk decides.
    return exeLinkName(AT_FDCWD, path, exe, sizeof exe) && strcmp(exe, name) == 0;
}
