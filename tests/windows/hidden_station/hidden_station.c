/* A place where no person sees a window, for the tests: runs a program in a
 * window station of its own, which is not the visible one (as a service or
 * a task run whether the user is logged on or not has), with this
 * program's standard handles, waits for it and ends with its exit code.
 *
 *   hidden_station PROGRAM [ARGUMENT...] */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: hidden_station PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    HWINSTA station = CreateWindowStationW(L"ZemtoHidden", 0, WINSTA_ALL_ACCESS, NULL);
    if (!station || !SetProcessWindowStation(station)) {
        fprintf(stderr, "hidden_station: no window station (%lu)\n", GetLastError());
        return 3;
    }
    if (!CreateDesktopW(L"Default", NULL, NULL, 0, GENERIC_ALL, NULL)) {
        fprintf(stderr, "hidden_station: no desktop (%lu)\n", GetLastError());
        return 3;
    }
    /* The command line after this program's own name, as it was given. */
    wchar_t *line = GetCommandLineW();
    int quoted = 0;
    while (*line && (quoted || (*line != L' ' && *line != L'\t'))) {
        if (*line == L'"')
            quoted = !quoted;
        line++;
    }
    while (*line == L' ' || *line == L'\t')
        line++;
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.lpDesktop = (wchar_t *)L"ZemtoHidden\\Default";
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
        fprintf(stderr, "hidden_station: cannot start %ls (%lu)\n", argv[1], GetLastError());
        return 3;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    return (int)code;
}
