// The process list on POSIX: the numeric folders of /proc.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "host/host.h"
#include "host/posix/proc_name.h"

struct ProcessSnapshot {
    DIR *proc;
};

ProcessSnapshot *processSnapshotOpen(void)
{
    DIR *proc = opendir("/proc");
    if (!proc)
        return NULL;
    ProcessSnapshot *snap = (ProcessSnapshot *)malloc(sizeof *snap);
    if (!snap) {
        closedir(proc);
        return NULL;
    }
    snap->proc = proc;
    return snap;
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

bool processSnapshotNext(ProcessSnapshot *snap, ProcessEntry *entry)
{
    // Paths relative to the open /proc: one lookup less for every process,
    // and the list is walked after every network step while the link is up.
    int procFd = dirfd(snap->proc);
    struct dirent *d;
    while ((d = readdir(snap->proc)) != NULL) {
        unsigned long pid;
        if (!parsePid(d->d_name, &pid))
            continue;

        char path[64];
        snprintf(path, sizeof path, "%lu/exe", pid);
        if (!exeLinkName(procFd, path, entry->exeFile, sizeof entry->exeFile)) {
            if (errno == ENOENT) {
                // No memory image: a kernel thread, or a process that has
                // ended.  Its cmdline is empty then as well, so the name is
                // empty without reading it; kernel threads are often most of
                // the list.
                exeNameFromProc(NULL, NULL, 0, entry->exeFile, sizeof entry->exeFile);
            } else {
                // Not ours to inspect: argv[0] is what we have.
                char cmdline[PATH_MAX];
                snprintf(path, sizeof path, "%lu/cmdline", pid);
                ssize_t len = readSmallFile(procFd, path, cmdline, sizeof cmdline);
                exeNameFromProc(NULL, cmdline, len > 0 ? (size_t)len : 0, entry->exeFile,
                                sizeof entry->exeFile);
            }
        }
        entry->pid = pid;
        return true;
    }
    return false;
}

void processSnapshotClose(ProcessSnapshot *snap)
{
    closedir(snap->proc);
    free(snap);
}

bool processTerminate(unsigned long pid)
{
    // SIGKILL, like TerminateProcess: unconditional, not waited for.
    return kill((pid_t)pid, SIGKILL) == 0;
}

bool processHasName(unsigned long pid, const char *name)
{
    char path[64];
    char exe[sizeof ((ProcessEntry *)0)->exeFile];
    snprintf(path, sizeof path, "/proc/%lu/exe", pid);
    // Ended, or not ours to inspect: the walk decides.
    return exeLinkName(AT_FDCWD, path, exe, sizeof exe) && strcmp(exe, name) == 0;
}
