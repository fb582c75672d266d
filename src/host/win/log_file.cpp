// The log file on Windows: in %LOCALAPPDATA%\ZemtoMqtt unless named with
// its full path, with an access list for the user, SYSTEM and the
// Administrators alone, and open so that it can be renamed meanwhile (by
// the rotation, or by whoever collects it).
#include <windows.h>
#include <io.h>
#include <sddl.h>
#include <wchar.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/host.h"
#include "host/log_file.h"
#include "host/output_queue.h"
#include "host/win/wide.h"

#define DATA_FOLDER_NAME L"ZemtoMqtt"

// A security descriptor that lets the user, SYSTEM and the Administrators
// in and nobody else, inherited by what a folder holds when inherit is
// set; freed with LocalFree.  NULL when it cannot be made.
static PSECURITY_DESCRIPTOR privateDescriptor(bool inherit)
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return NULL;
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0;
    CloseHandle(token);
    wchar_t *user = NULL;
    if (!ok || !ConvertSidToStringSidW(((TOKEN_USER *)buffer)->User.Sid, &user))
        return NULL;
    const wchar_t *flags = inherit ? L"OICI" : L"";
    wchar_t sddl[320];
    int n = swprintf(sddl, sizeof sddl / sizeof sddl[0], L"D:P(A;%ls;FA;;;%ls)(A;%ls;FA;;;SY)(A;%ls;FA;;;BA)",
                     flags, user, flags, flags);
    LocalFree(user);
    PSECURITY_DESCRIPTOR sd = NULL;
    if (n < 0 ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, NULL))
        return NULL;
    return sd;
}

// The user's data folder for the log, made private when it is made; into
// out as UTF-8.
bool logFileFolder(char *out, size_t size, char *why, size_t whySize)
{
    // Windows sets it for every user's session, services' among them.
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", NULL, 0);
    size_t folderSize = (size_t)n + 1 + wcslen(DATA_FOLDER_NAME) + 1;
    wchar_t *folder = n > 0 ? (wchar_t *)malloc(folderSize * sizeof(wchar_t)) : NULL;
    DWORD got = folder ? GetEnvironmentVariableW(L"LOCALAPPDATA", folder, n) : 0;
    if (got == 0 || got >= n) {
        free(folder);
        snprintf(why, whySize, "LOCALAPPDATA is not set; name it with its full path");
        return false;
    }
    swprintf(folder + got, folderSize - got, L"\\%ls", DATA_FOLDER_NAME);
    PSECURITY_DESCRIPTOR sd = privateDescriptor(true);
    SECURITY_ATTRIBUTES sa = {sizeof sa, sd, FALSE};
    BOOL made = CreateDirectoryW(folder, sd ? &sa : NULL);
    DWORD err = GetLastError();
    LocalFree(sd);
    bool ok = utf8IntoBuffer(folder, out, size);
    free(folder);
    if (!made && err != ERROR_ALREADY_EXISTS) {
        char reason[256];
        hostErrorText((int)err, false, reason, sizeof reason);
        snprintf(why, whySize, "cannot make the folder %s: %s", ok ? out : "", reason);
        return false;
    }
    if (!ok)
        snprintf(why, whySize, "the name is too long");
    return ok;
}

bool logFileOpen(const char *path, LogFileHandle *file, unsigned long long *size, char *why,
                 size_t whySize)
{
    *file = LOG_FILE_CLOSED;
    wchar_t *wide = wideFromUtf8(path);
    if (!wide) {
        snprintf(why, whySize, "the name is not valid UTF-8");
        return false;
    }
    PSECURITY_DESCRIPTOR sd = privateDescriptor(false);
    if (!sd) {
        free(wide);
        snprintf(why, whySize, "no private access list could be made for it");
        return false;
    }
    SECURITY_ATTRIBUTES sa = {sizeof sa, sd, FALSE};
    // Shared for deleting: the file can be renamed while it is open.  A link
    // in its place is opened as itself, and refused below.
    HANDLE h = CreateFileW(wide, GENERIC_WRITE | READ_CONTROL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    DWORD err = GetLastError();
    LocalFree(sd);
    free(wide);
    if (h == INVALID_HANDLE_VALUE) {
        hostErrorText((int)err, false, why, whySize);
        return false;
    }
    bool existed = err == ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER length;
    bool refused = true;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        snprintf(why, whySize, "not a regular file");
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        snprintf(why, whySize, "it is a link, which is not followed");
    else if (!GetFileSizeEx(h, &length))
        hostErrorText((int)GetLastError(), false, why, whySize);
    else
        refused = false;
    // A file that was there before keeps its own access list: it must be as
    // private as the one this would have made.
    if (!refused && existed) {
        HANDLE copy = NULL;
        int fd = -1;
        if (DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                            DUPLICATE_SAME_ACCESS))
            fd = _open_osfhandle((intptr_t)copy, 0);
        if (fd < 0 && copy)
            CloseHandle(copy);
        if (fd < 0 || hostFileReadableByOthers(fd)) {
            char fix[4096 + 128];
            hostPrivateFileFix(path, fix, sizeof fix);
            snprintf(why, whySize, "other users may read it; make it private (%s)", fix);
            refused = true;
        }
        if (fd >= 0)
            _close(fd);
    }
    if (refused) {
        CloseHandle(h);
        return false;
    }
    *size = (unsigned long long)length.QuadPart;
    *file = (LogFileHandle)h;
    return true;
}

bool logFileWrite(LogFileHandle file, const char *data, size_t len, unsigned long long size,
                  char *why, size_t whySize)
{
    HANDLE h = (HANDLE)file;
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)size;
    if (!SetFilePointerEx(h, at, NULL, FILE_BEGIN)) {
        hostErrorText((int)GetLastError(), false, why, whySize);
        return false;
    }
    while (len > 0) {
        DWORD chunk = len > 0x40000000u ? 0x40000000u : (DWORD)len;
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, NULL) || written == 0) {
            DWORD err = GetLastError();
            if (written == 0 && err == ERROR_SUCCESS)
                snprintf(why, whySize, "nothing written");
            else
                hostErrorText((int)err, false, why, whySize);
            // What a full disk took of the line goes again: the file holds
            // whole lines only.
            if (SetFilePointerEx(h, at, NULL, FILE_BEGIN))
                SetEndOfFile(h);
            return false;
        }
        data += written;
        len -= written;
    }
    return true;
}

void logFileClose(LogFileHandle file)
{
    if (file != LOG_FILE_CLOSED)
        CloseHandle((HANDLE)file);
}

bool logFileRename(const char *from, const char *to, bool *gone, char *why, size_t whySize)
{
    wchar_t *wideFrom = wideFromUtf8(from);
    wchar_t *wideTo = wideFromUtf8(to);
    bool moved = wideFrom && wideTo && MoveFileExW(wideFrom, wideTo, MOVEFILE_REPLACE_EXISTING);
    DWORD err = GetLastError();
    bool valid = wideFrom && wideTo;
    free(wideFrom);
    free(wideTo);
    if (moved)
        return true;
    if (!valid) {
        snprintf(why, whySize, "the name is not valid UTF-8");
        return false;
    }
    *gone = err == ERROR_FILE_NOT_FOUND;
    char reason[256];
    hostErrorText((int)err, false, reason, sizeof reason);
    snprintf(why, whySize, "cannot rename it to %s: %s", to, reason);
    return false;
}

OutputQueue *logFileQueue(void (*sink)(const char *data, size_t len))
{
    return outputQueueCreate(sink, LOG_FILE_QUEUE_BYTES);
}
