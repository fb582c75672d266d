/* The person at a console window, for the tests: sets the console up as a
 * Western European Windows console often is (QuickEdit on, code page 850),
 * runs a program in it, and writes to REPORT what the console's input mode
 * and output code page were before, while and after it ran, its exit code
 * and what the window showed.
 *
 *   consolerun REPORT WAY WAIT-TEXT PROGRAM [ARGUMENT...]
 *
 * "While" is read once the window shows WAIT-TEXT; then WAY ends the run:
 * "q" types q into the console, "break" sends the program Ctrl-Break, "none"
 * waits for it to end by itself. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#define LIMIT_MS 60000

static HANDLE conin, conout;

static void record(FILE *f, const char *when)
{
    DWORD mode = 0;
    GetConsoleMode(conin, &mode);
    fprintf(f, "%s quickedit=%d cp=%u\n", when, (mode & ENABLE_QUICK_EDIT_MODE) ? 1 : 0,
            GetConsoleOutputCP());
    fflush(f);
}

/* The window's text, row after row with trailing blanks cut, as UTF-8. */
static char *screenText(void)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(conout, &info))
        return _strdup("");
    int width = info.dwSize.X, height = info.dwSize.Y;
    wchar_t *cells = malloc(sizeof(wchar_t) * (size_t)width * (size_t)height);
    wchar_t *rows = malloc(sizeof(wchar_t) * ((size_t)width + 1) * (size_t)height + sizeof(wchar_t));
    COORD origin = {0, 0};
    DWORD read = 0;
    ReadConsoleOutputCharacterW(conout, cells, (DWORD)(width * height), origin, &read);
    size_t n = 0;
    for (int y = 0; y < height && (DWORD)(y * width) < read; y++) {
        int end = width;
        while (end > 0 && cells[y * width + end - 1] == L' ')
            end--;
        for (int x = 0; x < end; x++)
            rows[n++] = cells[y * width + x];
        rows[n++] = L'\n';
    }
    rows[n] = 0;
    int size = WideCharToMultiByte(CP_UTF8, 0, rows, -1, NULL, 0, NULL, NULL);
    char *text = malloc((size_t)size + 1);
    WideCharToMultiByte(CP_UTF8, 0, rows, -1, text, size, NULL, NULL);
    free(cells);
    free(rows);
    return text;
}

static void typeKey(wchar_t c)
{
    INPUT_RECORD keys[2];
    memset(keys, 0, sizeof keys);
    for (int i = 0; i < 2; i++) {
        keys[i].EventType = KEY_EVENT;
        keys[i].Event.KeyEvent.bKeyDown = i == 0;
        keys[i].Event.KeyEvent.wRepeatCount = 1;
        keys[i].Event.KeyEvent.wVirtualKeyCode = (WORD)towupper(c);
        keys[i].Event.KeyEvent.uChar.UnicodeChar = c;
    }
    DWORD written;
    WriteConsoleInputW(conin, keys, 2, &written);
}

/* The Ctrl-Break meant for the program reaches every process of the console;
 * this one lives on to write the report. */
static BOOL WINAPI stayAlive(DWORD event)
{
    (void)event;
    return TRUE;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: consolerun REPORT WAY WAIT-TEXT PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    FILE *report = _wfopen(argv[1], L"wb");
    if (!report)
        return 2;
    const wchar_t *way = argv[2];
    char waitText[1024];
    WideCharToMultiByte(CP_UTF8, 0, argv[3], -1, waitText, sizeof waitText, NULL, NULL);

    conin = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        NULL, OPEN_EXISTING, 0, NULL);
    conout = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         NULL, OPEN_EXISTING, 0, NULL);
    DWORD mode = 0;
    GetConsoleMode(conin, &mode);
    SetConsoleMode(conin, mode | ENABLE_EXTENDED_FLAGS | ENABLE_QUICK_EDIT_MODE);
    SetConsoleOutputCP(850);
    SetConsoleCtrlHandler(stayAlive, TRUE);
    record(report, "before");

    wchar_t line[4096] = L"";
    for (int i = 4; i < argc; i++) {
        wcscat(line, L"\"");
        wcscat(line, argv[i]);
        wcscat(line, i + 1 < argc ? L"\" " : L"\"");
    }
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        fprintf(report, "error: cannot start the program (%lu)\n", GetLastError());
        return 2;
    }

    DWORD waited = 0;
    int seen = 0;
    while (waited < LIMIT_MS && WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
        char *text = screenText();
        seen = strstr(text, waitText) != NULL;
        free(text);
        if (seen)
            break;
        Sleep(50);
        waited += 50;
    }
    if (!seen) {
        /* A run that ends at once may have shown it before it ended. */
        char *text = screenText();
        seen = strstr(text, waitText) != NULL;
        free(text);
        fprintf(report, seen ? "ended before it was looked at\n" : "error: the window never showed the text\n");
    } else {
        record(report, "during");
        if (wcscmp(way, L"q") == 0)
            typeKey(L'q');
        else if (wcscmp(way, L"break") == 0)
            GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
    }
    if (WaitForSingleObject(pi.hProcess, LIMIT_MS) != WAIT_OBJECT_0) {
        fprintf(report, "error: the program did not end\n");
        TerminateProcess(pi.hProcess, 1);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    fprintf(report, "exit=%lu\n", code);
    record(report, "after");
    char *text = screenText();
    fprintf(report, "--- window ---\n%s", text);
    free(text);
    fclose(report);
    return 0;
}
