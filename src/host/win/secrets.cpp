// Keeping the broker password where it belongs on Windows.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "host/host.h"

void hostWipe(void *p, size_t n)
{
    SecureZeroMemory(p, n);
}

void hostForgetEnv(const char *name)
{
    // The runtime's copy (getenv) and the process environment block that
    // CreateProcess hands to children are two: clear both.
    char *v = getenv(name);
    if (v)
        hostWipe(v, strlen(v));
    size_t len = strlen(name);
    char *unset = (char *)malloc(len + 2);
    if (unset) {
        memcpy(unset, name, len);
        unset[len] = '=';
        unset[len + 1] = 0;
        _putenv(unset);
        free(unset);
    }
    SetEnvironmentVariableA(name, NULL);
}

// A crash that reaches Windows Error Reporting may leave a dump of the
// whole heap on disk (LocalDumps with DumpType 2, which managed PCs often
// set for support), libmosquitto's copy of the password in it.  So a crash
// ends the process here, before the system's handling sees it.
static LONG WINAPI endWithoutDump(EXCEPTION_POINTERS *info)
{
    UINT code = info && info->ExceptionRecord ? (UINT)info->ExceptionRecord->ExceptionCode : 1;
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_CONTINUE_SEARCH;  // not reached
}

// Two measures, since neither covers every crash: the filter sees every
// exception nobody handled, but the failures that end a process at once
// (a fail-fast, a heap found corrupt) go straight to Error Reporting,
// which then leaves out an excluded program.  The exclusion is the current
// user's (HKCU), which needs no administrator.  wer.dll, from the system
// folder only, is asked for the call at run time: mingw-w64's werapi.h
// cannot be included on its own.
bool hostNoCoreDumps(void)
{
    SetUnhandledExceptionFilter(endWithoutDump);
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return false;
    const wchar_t *name = wcsrchr(path, L'\\');
    name = name ? name + 1 : path;
    HMODULE wer = LoadLibraryExW(L"wer.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!wer)
        return false;
    typedef HRESULT(WINAPI * AddExcluded)(PCWSTR, BOOL);
    AddExcluded add = (AddExcluded)(void *)GetProcAddress(wer, "WerAddExcludedApplication");
    bool ok = add && SUCCEEDED(add(name, FALSE));
    FreeLibrary(wer);
    return ok;
}

// Through a frame of that size, just below the caller's.
__attribute__((noinline)) void hostEraseStackBelow(size_t n)
{
    void *area = __builtin_alloca(n);
    SecureZeroMemory(area, n);
}
