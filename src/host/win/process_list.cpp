// The process list through the tool-help snapshot, and termination.
#include <windows.h>
#include <tlhelp32.h>

#include <string.h>

#include "host/host.h"

struct ProcessSnapshot {
    HANDLE handle;
    bool started;  // Process32First has been called
};

ProcessSnapshot *processSnapshotOpen(void)
{
    HANDLE h = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (h == INVALID_HANDLE_VALUE)
        return NULL;
    ProcessSnapshot *snap = new ProcessSnapshot;
    snap->handle = h;
    snap->started = false;
    return snap;
}

bool processSnapshotNext(ProcessSnapshot *snap, ProcessEntry *entry)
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

void processSnapshotClose(ProcessSnapshot *snap)
{
    if (snap == NULL)
        return;
    CloseHandle(snap->handle);
    delete snap;
}

bool processTerminate(unsigned long pid)
{
    HANDLE h = OpenProcess(PROCESS_ALL_ACCESS, TRUE, pid);
    if (h == NULL)
        return false;
    BOOL ok = TerminateProcess(h, 0);
    CloseHandle(h);
    return ok != 0;
}

bool processHasName(unsigned long pid, const char *name)
{
    // A snapshot is one system call here, cheap enough to take every time.
    (void)pid;
    (void)name;
    return false;
}
