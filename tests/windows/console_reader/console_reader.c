/* The text of another program's console window, which cannot be read back
 * from the X side.  Usage: console_reader.exe NAME.exe OUTFILE
 * Waits for a process of that executable name, then over and over attaches
 * to its console, copies the lines written so far into OUTFILE (replaced
 * whole each time) and detaches; ends once that process has ended. */
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <string.h>

static DWORD findProcess(const char *name)
{
    DWORD pid = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32 e;
    e.dwSize = sizeof e;
    for (BOOL more = Process32First(snap, &e); more; more = Process32Next(snap, &e))
        if (_stricmp(e.szExeFile, name) == 0)
            pid = e.th32ProcessID;
    CloseHandle(snap);
    return pid;
}

static void copyConsole(const char *outPath)
{
    HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (out == INVALID_HANDLE_VALUE)
        return;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(out, &info)) {
        char tmp[MAX_PATH + 8];
        snprintf(tmp, sizeof tmp, "%s.new", outPath);
        FILE *f = fopen(tmp, "wb");
        if (f) {
            static char row[4096];
            SHORT width = info.dwSize.X < (SHORT)sizeof row ? info.dwSize.X : (SHORT)sizeof row;
            for (SHORT y = 0; y <= info.dwCursorPosition.Y; y++) {
                COORD at = {0, y};
                DWORD got = 0;
                if (!ReadConsoleOutputCharacterA(out, row, (DWORD)width, at, &got))
                    break;
                while (got > 0 && row[got - 1] == ' ')
                    got--;
                fwrite(row, 1, got, f);
                fputc('\n', f);
            }
            fclose(f);
            MoveFileExA(tmp, outPath, MOVEFILE_REPLACE_EXISTING);
        }
    }
    CloseHandle(out);
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    DWORD pid = 0;
    for (int i = 0; i < 1200 && !(pid = findProcess(argv[1])); i++)
        Sleep(100);
    if (!pid)
        return 1;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    FreeConsole();
    for (;;) {
        if (AttachConsole(pid)) {
            copyConsole(argv[2]);
            FreeConsole();
        }
        if (!process || WaitForSingleObject(process, 200) == WAIT_OBJECT_0)
            break;
    }
    return 0;
}
