// The process list on POSIX: the numeric folders of /proc.
#include <dirent.h>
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

static ssize_t readSmallFile(const char *path, char *buf, size_t size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, buf, size);
    close(fd);
    return n;
}

bool processSnapshotNext(ProcessSnapshot *snap, ProcessEntry *entry)
{
    struct dirent *d;
    while ((d = readdir(snap->proc)) != NULL) {
        unsigned long pid;
        if (!parsePid(d->d_name, &pid))
            continue;

        char path[64];
        char link[PATH_MAX];
        snprintf(path, sizeof path, "/proc/%lu/exe", pid);
        ssize_t n = readlink(path, link, sizeof link - 1);
        if (n >= 0) {
            link[n] = 0;
            exeNameFromProc(link, NULL, 0, entry->exeFile, sizeof entry->exeFile);
        } else {
            // Not ours to inspect, or a kernel thread: argv[0] is what we have.
            char cmdline[PATH_MAX];
            snprintf(path, sizeof path, "/proc/%lu/cmdline", pid);
            ssize_t len = readSmallFile(path, cmdline, sizeof cmdline);
            exeNameFromProc(NULL, cmdline, len > 0 ? (size_t)len : 0, entry->exeFile,
                            sizeof entry->exeFile);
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
