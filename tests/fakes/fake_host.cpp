/*
 * Answers the host layer's calls from one global record, fakeHost: a test fills in the fields that
 * script the answers, runs the code it tests, and reads back what the calls recorded. Hooks such
 * as onSleep, onWait and onSnapshot run inside a call, so a test can change the state in the
 * middle of the logic it drives. The process calls share one table: a snapshot copies it, a kill
 * edits it, and later calls see the edit. State carries over between tests, so fakeHostReset() has
 * to come before a test's own settings.
 */
#include "fake_host.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "host/process_scope.h"

FakeHost fakeHost;

void fakeHostReset(void)
{
    // The fresh value zeroes the counts and flags and empties the queues and hooks, so below stand
    // only the fields that start as something else.
    fakeHost = FakeHost();
    fakeHost.time = HostTime{2026, 12, 31, 7, 5, 9, 42};
    fakeHost.ctrlInstallOk = true;
    fakeHost.desktopVisible = true;
    fakeHost.ownSession = 1;
    fakeHost.ownSessionKnown = true;
    fakeHost.exeDir = "/nonexistent-zemto-dir";
    // Far from zero, as a real clock is.
    fakeHost.monotonicMs = 86400000ull;
    fakeHost.privateFix = "chmod 600";
    fakeHost.ownerFix = "make it yours:";
}

int fakeAlive(const std::string &name)
{
    int n = 0;
    for (const FakeProcess &p : fakeHost.processes)
        n += p.alive && p.name == name;
    return n;
}

void hostLocalTime(HostTime *t) { *t = fakeHost.time; }

void hostWriteOut(const char *data, size_t len)
{
    fakeHost.out.append(data, len);
    fakeHost.writes++;
}

void hostFlushOutput(void) {}

// The lines stay in out: there is no file beside them.
bool hostLogFileStart(const char *, unsigned long, char *, size_t) { return true; }

void hostSleepMs(unsigned ms)
{
    fakeHost.sleeps.push_back(ms);
    if (fakeHost.onSleep)
        fakeHost.onSleep();
}

unsigned long long hostMonotonicMs(void) { return fakeHost.monotonicMs; }

void hostWatchProcess(unsigned long pid) { fakeHost.watchedPid = pid; }

int hostWaitSocket(int, bool wantWrite, unsigned, int *error)
{
    // Both records are made before onWait, so they show the state the caller went in with. The
    // queue is read after it, so the hook may still push the answer for this very wait.
    fakeHost.watchedAtWait.push_back(fakeHost.watchedPid);
    fakeHost.wantWriteAtWait.push_back(wantWrite);
    if (fakeHost.onWait)
        fakeHost.onWait();
    if (fakeHost.wakes.empty())
        return HOST_WAKE_READ;
    int woke = fakeHost.wakes.front();
    fakeHost.wakes.pop_front();
    // With wakes {-1} and waitError 5, this wait returns -1 with *error 5 and the next one returns
    // HOST_WAKE_READ. Other answers leave *error as it was.
    if (woke < 0)
        *error = fakeHost.waitError;
    return woke;
}

void hostMessageBox(const char *text, const char *caption, bool systemModal)
{
    fakeHost.boxes.push_back(FakeBox{text, caption, systemModal});
    if (fakeHost.onBox)
        fakeHost.onBox();
}

bool hostDesktopVisible(void) { return fakeHost.desktopVisible; }

bool hostKeyWaiting(void) { return !fakeHost.keys.empty(); }

int hostReadKey(void)
{
    // Needs hostKeyWaiting() to be true: front() on an empty deque is undefined.
    int k = fakeHost.keys.front();
    fakeHost.keys.pop_front();
    return k;
}

// The first line handed out takes the console for the run (host.h): the
// count of lines before the install tells whether it came first.
bool hostInstallCtrlHandler(void)
{
    fakeHost.ctrlInstalls++;
    fakeHost.writesAtCtrlInstall = fakeHost.writes;
    return fakeHost.ctrlInstallOk;
}

bool hostConsoleIsOwn(void) { return fakeHost.consoleIsOwn; }

void hostWaitForKey(void) { fakeHost.keyWaits++; }

bool hostNoCoreDumps(void) { return !fakeHost.coreDumpsStay; }

void hostEraseStackBelow(size_t) {}

void hostUseOneHeap(void) {}

bool hostMachineIdentity(char *out, size_t size)
{
    snprintf(out, size, "fake machine\nfake-pc");
    return true;
}

InstanceLock hostInstanceLock(const char *, char *error, size_t errorSize)
{
    if (fakeHost.instanceLock == INSTANCE_LOCK_FAILED)
        snprintf(error, errorSize, "fake lock failure");
    return fakeHost.instanceLock;
}

struct ProcessSnapshot {
    std::vector<FakeProcess> entries;  // as listed when it was taken
    size_t next;
};

ProcessSnapshot *hostProcessSnapshotOpen(void)
{
    if (fakeHost.snapshotFails)
        return NULL;
    ProcessSnapshot *snap = new ProcessSnapshot;
    // Entries are copied, so a kill or an onSnapshot change to the table shows in the next
    // snapshot and not in this one.
    for (const FakeProcess &p : fakeHost.processes)
        if (p.alive)
            snap->entries.push_back(p);
    snap->next = 0;
    fakeHost.openSnapshots++;
    fakeHost.snapshotsTaken++;
    if (fakeHost.onSnapshot)
        fakeHost.onSnapshot();
    return snap;
}

bool hostProcessSnapshotNext(ProcessSnapshot *snap, ProcessEntry *entry)
{
    // A null snapshot reads as an ended list, so the walk after a failed open just finds nothing.
    if (!snap || snap->next >= snap->entries.size())
        return false;
    const FakeProcess &p = snap->entries[snap->next++];
    snprintf(entry->exeFile, sizeof entry->exeFile, "%s", p.name.c_str());
    entry->pid = p.pid;
    return true;
}

void hostProcessSnapshotClose(ProcessSnapshot *snap)
{
    if (!snap)
        return;
    fakeHost.openSnapshots--;
    delete snap;
}

ProcessEndResult hostProcessTerminate(unsigned long pid, const char *name)
{
    fakeHost.terminateCalls.push_back(pid);
    for (FakeProcess &p : fakeHost.processes) {
        if (p.pid == pid && p.alive) {
            // The number alone is not enough, since a system may give it to a new process: pid 7
            // listed as "a" stays alive when asked to end as "b".
            if (p.name != name)
                return PROCESS_NOT_IT;
            if (!p.killable)
                return PROCESS_REFUSED;
            // With killedStayListed the entry stays alive, so the kill reports success while
            // fakeAlive() and later snapshots still count it.
            p.alive = fakeHost.killedStayListed;
            return PROCESS_ENDED;
        }
    }
    return PROCESS_NOT_IT;
}

// The Windows layer's decision, fed by the fake's sessions (an ended
// process's too: the snapshot may still list it).
bool hostProcessInScope(unsigned long pid)
{
    for (const FakeProcess &p : fakeHost.processes)
        if (p.pid == pid)
            return processSessionInScope(fakeHost.desktopVisible, fakeHost.ownSessionKnown,
                                         fakeHost.ownSession, p.sessionKnown, p.session);
    return processSessionInScope(fakeHost.desktopVisible, fakeHost.ownSessionKnown,
                                 fakeHost.ownSession, false, 0);
}

// A system that shows no processes shows none this way either.
bool hostProcessHasName(unsigned long pid, const char *name)
{
    if (fakeHost.snapshotFails)
        return false;
    for (const FakeProcess &p : fakeHost.processes)
        if (p.pid == pid && p.alive)
            return p.name == name;
    return false;
}

bool hostExeDir(char *out, size_t size)
{
    snprintf(out, size, "%s", fakeHost.exeDir.c_str());
    return true;
}

bool hostSettingsFolder(int index, char *out, size_t size)
{
    if (index == 0) {
        snprintf(out, size, "%s", fakeHost.exeDir.c_str());
        return true;
    }
    // Index 0 was exeDir, so index 1 is element 0: with two more folders, 2 still answers and 3
    // ends the list. A negative index turns into a huge size_t and ends it too.
    if ((size_t)index > fakeHost.moreSettingsFolders.size())
        return false;
    snprintf(out, size, "%s", fakeHost.moreSettingsFolders[index - 1].c_str());
    return true;
}

char hostPathSeparator(void) { return '/'; }

bool hostFileReadableByOthers(int) { return fakeHost.othersMayRead; }

bool hostFileOwnerTrusted(int) { return !fakeHost.foreignOwner; }

void hostPrivateFileFix(const char *path, char *out, size_t size)
{
    snprintf(out, size, "%s %s", fakeHost.privateFix.c_str(), path);
}

void hostTrustedOwnerFix(const char *path, char *out, size_t size)
{
    snprintf(out, size, "%s %s", fakeHost.ownerFix.c_str(), path);
}

bool hostPathIsAbsolute(const char *path) { return path[0] == '/'; }

const char *hostGetEnv(const char *name) { return getenv(name); }

void hostForgetEnvCopies(void) {}

void hostWipe(void *p, size_t n) { memset(p, 0, n); }

unsigned hostRandom(void) { return 0x9e3779b9u; }

bool hostStartThread(void (*task)(void *), void *arg, int *error)
{
    if (fakeHost.threadStartFails) {
        *error = 11;  // EAGAIN
        return false;
    }
    // By default the task has finished before this returns, so a caller must set the state the
    // task changes before starting it. realThreads wins over holdThreads.
    if (fakeHost.realThreads)
        std::thread(task, arg).detach();
    else if (fakeHost.holdThreads)
        fakeHost.threads.push_back([task, arg] { task(arg); });
    else
        task(arg);
    return true;
}

void fakeRunThreads(void)
{
    while (!fakeHost.threads.empty()) {
        // Copied and taken off before it runs: pop_front() destroys the element, and a task that
        // starts another puts it at the end, where this same loop finds it.
        std::function<void()> t = fakeHost.threads.front();
        fakeHost.threads.pop_front();
        t();
    }
}

void hostErrorText(int code, bool lookup, char *out, size_t size)
{
    snprintf(out, size, "%s error %d", lookup ? "look-up" : "system", code);
}
