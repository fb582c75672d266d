// Win32 console services: local time, the log's output, the pause and the
// keyboard poll.
#include <windows.h>
#include <conio.h>

#include "host/host.h"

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

// WriteFile on the raw handle bypasses the C runtime's stdio buffer, so a
// line reaches the console, file or pipe at once and is never held back in
// a buffer that is lost when the process is terminated from outside.  A
// single call per line keeps the control handler's thread from splitting
// it; the loop only matters for a pipe that takes a line in pieces.
void hostWriteOut(const char *data, size_t len)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == NULL || out == INVALID_HANDLE_VALUE)
        return;
    while (len > 0) {
        DWORD chunk = len > 0x40000000u ? 0x40000000u : (DWORD)len;
        DWORD written = 0;
        if (!WriteFile(out, data, chunk, &written, NULL) || written == 0)
            return;
        data += written;
        len -= written;
    }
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
