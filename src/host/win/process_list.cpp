// The process list through the tool-help snapshot, and termination.
#include <windows.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/host.h"
#include "host/process_scope.h"

struct ProcessSnapshot {
    HANDLE handle;
    bool started;  // Process32First has been called
};

ProcessSnapshot *hostProcessSnapshotOpen(void)
{
    HANDLE h = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (h == INVALID_HANDLE_VALUE)
        return NULL;
    ProcessSnapshot *snap = (ProcessSnapshot *)calloc(1, sizeof *snap);
    if (snap == NULL) {
        CloseHandle(h);
        return NULL;
    }
    snap->handle = h;
    snap->started = false;
    return snap;
}

bool hostProcessSnapshotNext(ProcessSnapshot *snap, ProcessEntry *entry)
{
    if (snap == NULL)
        return false;
    // The 8-bit form of the entry, since names are compared byte for byte.
    // Its size field must be the record's size in this build: 296 holds only
    // for 32-bit code, and a 64-bit Process32First refuses that value, which
    // would make every look-up find nothing.
    PROCESSENTRY32 pe;
    memset(&pe, 0, sizeof pe);
    pe.dwSize = sizeof(PROCESSENTRY32);
    BOOL ok = snap->started ? Process32Next(snap->handle, &pe) : Process32First(snap->handle, &pe);
    snap->started = true;
    if (!ok)
        return false;
    static_assert(sizeof entry->exeFile >= sizeof pe.szExeFile, "entry name buffer too small");
    memcpy(entry->exeFile, pe.szExeFile, sizeof pe.szExeFile);
    entry->exeFile[sizeof pe.szExeFile - 1] = '\0';
    entry->pid = pe.th32ProcessID;
    return true;
}

void hostProcessSnapshotClose(ProcessSnapshot *snap)
{
    if (snap == NULL)
        return;
    CloseHandle(snap->handle);
    free(snap);
}

// The bare file name of the process's image, as the snapshot gives it: the
// wide name in the ANSI code page, as the 8-bit Process32First converts it.
static bool imageFileName(HANDLE h, char *out, size_t size)
{
    // Long paths exist; the snapshot's bare name is at most 259 characters.
    static wchar_t path[32768];
    DWORD len = sizeof path / sizeof path[0];
    if (!QueryFullProcessImageNameW(h, 0, path, &len))
        return false;
    const wchar_t *base = path + len;
    while (base > path && base[-1] != L'\\' && base[-1] != L'/')
        base--;
    int n = WideCharToMultiByte(CP_ACP, 0, base, (int)(path + len - base), out, (int)size - 1, NULL,
                                NULL);
    if (n <= 0 && len > 0)
        return false;
    out[n] = '\0';
    return true;
}

// An ended process stays open as long as anyone holds a handle to it, under
// its name; wine even lets a second termination of it succeed.
static bool hasEnded(HANDLE h)
{
    return WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

ProcessEndResult hostProcessTerminate(unsigned long pid, const char *name)
{
    // The rights to end it, to read its image name and to see whether it
    // has ended, no more; not inheritable, so that no child of ours holds
    // it.  Held, the handle stands for this one process: an id reused since
    // the snapshot cannot lead the termination to another program.
    HANDLE h = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                           (DWORD)pid);
    if (h == NULL)
        return GetLastError() == ERROR_INVALID_PARAMETER ? PROCESS_NOT_IT : PROCESS_REFUSED;
    ProcessEndResult result;
    char now[MAX_PATH];
    if (!imageFileName(h, now, sizeof now))
        result = hasEnded(h) ? PROCESS_NOT_IT : PROCESS_REFUSED;
    else if (strcmp(now, name) != 0 || hasEnded(h))
        result = PROCESS_NOT_IT;
    else if (TerminateProcess(h, 0))
        result = PROCESS_ENDED;
    else
        // A process already on its way out refuses a second termination.
        result = hasEnded(h) ? PROCESS_NOT_IT : PROCESS_REFUSED;
    CloseHandle(h);
    return result;
}

bool hostProcessInScope(unsigned long pid)
{
    // Neither changes during the run: asked once.
    static int desktopVisible = -1;
    static DWORD own;
    static bool ownKnown;
    if (desktopVisible < 0) {
        desktopVisible = hostDesktopVisible() ? 1 : 0;
        ownKnown = ProcessIdToSessionId(GetCurrentProcessId(), &own) != 0;
    }
    DWORD session = 0;
    bool known = desktopVisible && ownKnown && ProcessIdToSessionId((DWORD)pid, &session) != 0;
    return processSessionInScope(desktopVisible != 0, ownKnown, own, known, session);
}

bool hostProcessHasName(unsigned long pid, const char *name)
{
    // One look at the process found last instead of a snapshot, which
    // copies every process and thread of the PC: the watchdog asks after
    // every network step, one per packet of a burst.  Held, the handle
    // stands for this one process: its id cannot be reused meanwhile.
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, (DWORD)pid);
    if (h == NULL)
        return false;
    char now[MAX_PATH];
    bool same = !hasEnded(h) && imageFileName(h, now, sizeof now) && strcmp(now, name) == 0;
    CloseHandle(h);
    return same;
}
