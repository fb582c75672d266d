#include "host/process_watch.h"

#include <string.h>

#include "host/host.h"
#include "host/log.h"

// The process found by the last walk, 0 when none.
static unsigned long lastFound;

// The processes the last kill walk ended.  The kill does not wait for them,
// so for a moment they may still be listed; beyond this many, the others
// count as still running.
#define ENDED_REMEMBERED 64
static unsigned long endedPids[ENDED_REMEMBERED];
static int endedCount;

static bool endedByLastKill(unsigned long pid)
{
    for (int i = 0; i < endedCount; i++)
        if (endedPids[i] == pid)
            return true;
    return false;
}

// One walk of the process list for the first instance of name, skipping
// those the last kill walk ended when skipEnded is set; its pid in *pid.
// A list that cannot be read finds nothing.
static bool walkFor(const char *name, bool skipEnded, unsigned long *pid)
{
    ProcessSnapshot *snap = hostProcessSnapshotOpen();
    if (!snap)
        return false;
    bool found = false;
    ProcessEntry entry;
    while (hostProcessSnapshotNext(snap, &entry)) {
        if (strcmp(entry.exeFile, name) == 0 && !(skipEnded && endedByLastKill(entry.pid)) &&
            hostProcessInScope(entry.pid)) {
            found = true;
            *pid = entry.pid;
            break;
        }
    }
    hostProcessSnapshotClose(snap);
    return found;
}

bool findProcess(const char *name)
{
    if (!name[0])
        return false;
    // The watchdog asks after every network step: thousands of times a
    // second while messages pour in, and a walk of the whole list each time
    // made the program read more slowly than a burst arrived, until the
    // broker's answer to the keep-alive ping, queued behind the burst, came
    // too late and the connection, with every message still queued for it,
    // was given up.  The process found last time nearly always still runs;
    // one look at it answers for the list.
    if (lastFound && hostProcessHasName(lastFound, name))
        return true;
    lastFound = 0;
    return walkFor(name, false, &lastFound);
}

unsigned long foundProcessId(void)
{
    return lastFound;
}

bool killProcess(const char *name)
{
    endedCount = 0;
    if (!name[0])
        return true;
    ProcessSnapshot *snap = hostProcessSnapshotOpen();
    if (!snap)
        return true;
    bool allEnded = true;
    ProcessEntry entry;
    while (hostProcessSnapshotNext(snap, &entry)) {
        if (strcmp(entry.exeFile, name) != 0 || !hostProcessInScope(entry.pid))
            continue;
        // One instance we may not end (another user's, an elevated one)
        // must not shield the ones listed after it.
        ProcessEndResult result = hostProcessTerminate(entry.pid, name);
        if (result == PROCESS_REFUSED) {
            logPrintf("killProcess: cannot end %s (pid %lu)\n", name, entry.pid);
            allEnded = false;
        } else if (result == PROCESS_ENDED && endedCount < ENDED_REMEMBERED) {
            endedPids[endedCount++] = entry.pid;
        }
    }
    hostProcessSnapshotClose(snap);
    return allEnded;
}

bool findProcessLeftToEnd(const char *name)
{
    if (!name[0])
        return false;
    unsigned long pid;
    return walkFor(name, true, &pid);
}
