// Win32 console services: local time, the log's output and the console's
// settings while the program runs, the pause and the keyboard poll.
#include <windows.h>
#include <conio.h>
#include <stdlib.h>

#include <atomic>

#include "host/console_output.h"
#include "host/host.h"
#include "host/line_ends.h"
#include "host/output_queue.h"

void hostLocalTime(HostTime *t)
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    t->year = st.wYear;
    t->month = st.wMonth;
    t->day = st.wDay;
    t->hour = st.wHour;
    t->minute = st.wMinute;
    t->second = st.wSecond;
    t->millisecond = st.wMilliseconds;
}

// ---- the console while the program runs -----------------------------------
//
// When standard output is a console, the run takes two of its settings and
// gives them back on every way out: the output code page becomes UTF-8, so
// that topics and payloads show as they were sent, and QuickEdit is off, as
// a selection in the window would hold every write until a key is pressed.
// Output to a file or pipe is left alone and gets the bytes as they are.

static HANDLE consoleInput = INVALID_HANDLE_VALUE;  // CONIN$, whatever stdin is
static DWORD savedInputMode;
static UINT savedOutputCodePage;
static std::atomic<bool> consoleTaken{false};
static bool outputIsConsole;

static void takeConsoleSettings(void)
{
    DWORD mode;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    outputIsConsole = out != NULL && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode);
    if (!outputIsConsole)
        return;
    savedOutputCodePage = GetConsoleOutputCP();
    if (savedOutputCodePage != 0)
        SetConsoleOutputCP(CP_UTF8);
    consoleInput = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (consoleInput != INVALID_HANDLE_VALUE && GetConsoleMode(consoleInput, &savedInputMode)) {
        // QuickEdit can only be changed together with ENABLE_EXTENDED_FLAGS.
        SetConsoleMode(consoleInput,
                       (savedInputMode | ENABLE_EXTENDED_FLAGS) & ~(DWORD)ENABLE_QUICK_EDIT_MODE);
    } else if (consoleInput != INVALID_HANDLE_VALUE) {
        CloseHandle(consoleInput);
        consoleInput = INVALID_HANDLE_VALUE;
    }
    consoleTaken = true;
}

// Once, from whichever way out comes first.
void consoleGiveBack(void)
{
    if (!consoleTaken.exchange(false))
        return;
    if (savedOutputCodePage != 0)
        SetConsoleOutputCP(savedOutputCodePage);
    if (consoleInput != INVALID_HANDLE_VALUE)
        SetConsoleMode(consoleInput, savedInputMode);
}

// ---- output ---------------------------------------------------------------

// WriteFile on the raw handle bypasses the C runtime's text mode and stdio
// buffer: a line goes out in one call, as it is, and the console gets its
// own line ends ("\r\n") here, where text mode would have made "\r\r\n" of
// a "\r\n".  The loop only matters for a pipe that takes a line in pieces.
// Runs on the output queue's writer thread.
void consoleWrite(const char *data, size_t len)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == NULL || out == INVALID_HANDLE_VALUE)
        return;
    char *crlf = NULL;
    if (outputIsConsole) {
        crlf = (char *)malloc(CONSOLE_LINE_SIZE_MAX(len) + 1);
        if (!crlf)
            return;  // out of memory: the line is lost
        len = withConsoleLineEnds(crlf, data, len);
        data = crlf;
    }
    while (len > 0) {
        DWORD chunk = len > 0x40000000u ? 0x40000000u : (DWORD)len;
        DWORD written = 0;
        if (!WriteFile(out, data, chunk, &written, NULL) || written == 0)
            break;
        data += written;
        len -= written;
    }
    free(crlf);
}

OutputQueue *consoleTake(void)
{
    takeConsoleSettings();
    return outputQueueCreate(consoleWrite, OUTPUT_QUEUE_BYTES);
}

void hostSleepMs(unsigned ms)
{
    Sleep(ms);
}

bool hostKeyWaiting(void)
{
    return _kbhit() != 0;
}

int hostReadKey(void)
{
    return _getch();
}
