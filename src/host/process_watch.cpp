#include "host/process_watch.h"

#include <string.h>

#include "host/host.h"

bool findProcess(const char *name)
{
    if (!name[0])
        return false;
    ProcessSnapshot *snap = processSnapshotOpen();
    if (!snap)
        return false;
    bool found = false;
    ProcessEntry entry;
    while (processSnapshotNext(snap, &entry)) {
        if (strcmp(entry.exeFile, name) == 0) {
            found = true;
            break;
        }
    }
    processSnapshotClose(snap);
    return found;
}

void killProcess(const char *name)
{
    if (!name[0])
        return;
    ProcessSnapshot *snap = processSnapshotOpen();
    if (!snap)
        return;
    ProcessEntry entry;
    while (processSnapshotNext(snap, &entry)) {
        if (strcmp(entry.exeFile, name) != 0)
            continue;
        // A process we may not end stops the walk; later ones of the same
        // name are left running.
        if (!processTerminate(entry.pid))
            break;
    }
    processSnapshotClose(snap);
}
