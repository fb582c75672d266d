// Where the executable lives, opening the settings and key files, and who
// may read them.  Paths are UTF-8 above the host layer and wide (UTF-16)
// towards Windows: the ANSI calls lose every character outside the PC's code
// page (a user name in another script under C:\Users) and stop at MAX_PATH.
#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <map>
#include <string>
#include <vector>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/host.h"
#include "host/win/wide.h"

bool hostExeDir(char *out, size_t size)
{
    // Long paths need more than MAX_PATH: grow until the name fits.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(NULL, path.data(), (DWORD)path.size());
        if (n == 0)
            return false;
        if (n < path.size())
            break;
        if (path.size() >= 32768)
            return false;
        path.resize(path.size() * 2);
    }
    wchar_t *slash = wcsrchr(path.data(), L'\\');
    wchar_t *other = wcsrchr(path.data(), L'/');
    if (other != NULL && (slash == NULL || other > slash))
        slash = other;
    if (slash == NULL)
        return false;
    *slash = L'\0';
    std::string dir = toUtf8(path.data());
    if (dir.empty() || dir.size() + 1 > size)
        return false;
    memcpy(out, dir.c_str(), dir.size() + 1);
    return true;
}

// A Windows program keeps its settings beside itself: the zip is unpacked
// into a folder of the deployment's, and the guide says to put the file
// there.
bool hostSettingsFolder(int index, char *out, size_t size)
{
    if (index != 0)
        return false;
    if (!hostExeDir(out, size))
        out[0] = 0;
    return true;
}

char hostPathSeparator(void)
{
    return '\\';
}

static bool sidIs(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    BYTE buf[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buf;
    return CreateWellKnownSid(type, NULL, buf, &size) && EqualSid(sid, (PSID)buf);
}

// Any right that lets one read the file's contents.
static bool grantsRead(ACCESS_MASK mask)
{
    return (mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED)) != 0;
}

// As OpenSSH for Windows judges a private key: only the owner, SYSTEM and
// the Administrators may be allowed to read it.  An access list that cannot
// be read counts as open: the file holds a password.
bool hostFileReadableByOthers(int fd)
{
    HANDLE h = (HANDLE)_get_osfhandle(fd);
    if (h == INVALID_HANDLE_VALUE)
        return true;
    PSID owner = NULL;
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR sd = NULL;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, NULL, &dacl, NULL, &sd) != ERROR_SUCCESS)
        return true;
    bool open = dacl == NULL;  // no list at all: everyone may do everything
    for (DWORD i = 0; !open && i < dacl->AceCount; i++) {
        ACE_HEADER *ace = NULL;
        if (!GetAce(dacl, i, (void **)&ace))
            continue;
        if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->AceFlags & INHERIT_ONLY_ACE))
            continue;
        ACCESS_ALLOWED_ACE *allowed = (ACCESS_ALLOWED_ACE *)ace;
        PSID sid = (PSID)&allowed->SidStart;
        if (!grantsRead(allowed->Mask))
            continue;
        if ((owner && EqualSid(sid, owner)) || sidIs(sid, WinLocalSystemSid) ||
            sidIs(sid, WinBuiltinAdministratorsSid))
            continue;
        open = true;
    }
    LocalFree(sd);
    return open;
}

// Beyond MAX_PATH, Windows opens an absolute path only in its \\?\ form
// (unless the whole system and the program opt in), which takes the path
// as it is: made whole first (backslashes, no "." or "..").
static std::wstring longPathForm(const std::wstring &path)
{
    if (path.size() < MAX_PATH || path.compare(0, 4, L"\\\\?\\") == 0)
        return path;
    DWORD n = GetFullPathNameW(path.c_str(), 0, NULL, NULL);
    if (n == 0)
        return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, &full[0], NULL);
    if (n == 0 || n >= full.size())
        return path;
    full.resize(n);
    if (full.size() > 2 && full[1] == L':' && full[2] == L'\\')
        return L"\\\\?\\" + full;
    if (full.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return path;
}

HostOpenResult hostOpenRegularFile(const char *path, FILE **file, char *why, size_t whySize)
{
    *file = NULL;
    std::wstring wide;
    if (!toWide(path, &wide)) {
        snprintf(why, whySize, "the name is not valid UTF-8");
        return HOST_OPEN_FAILED;
    }
    wide = longPathForm(wide);
    // Backup semantics let a folder open too, so that it is refused as what
    // it is; a pipe or device is refused by its type.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
            return HOST_OPEN_MISSING;
        wchar_t *text = NULL;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       NULL, err, 0, (LPWSTR)&text, 0, NULL);
        std::string msg = text ? toUtf8(text) : std::string();
        LocalFree(text);
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == '.'))
            msg.pop_back();
        snprintf(why, whySize, "%s (error %lu)", msg.c_str(), (unsigned long)err);
        return HOST_OPEN_FAILED;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return HOST_OPEN_NOT_REGULAR;
    }
    int fd = _open_osfhandle((intptr_t)h, _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        snprintf(why, whySize, "no file descriptor");
        return HOST_OPEN_FAILED;
    }
    *file = _fdopen(fd, "rb");
    if (!*file) {
        _close(fd);
        snprintf(why, whySize, "no stream");
        return HOST_OPEN_FAILED;
    }
    return HOST_OPEN_OK;
}

// Ownership tells nothing beyond the access list here: an administrator's
// files belong to the Administrators group.
bool hostFileOwnerTrusted(int fd)
{
    (void)fd;
    return true;
}

void hostPrivateFileFix(const char *path, char *out, size_t size)
{
    snprintf(out, size,
             "icacls \"%s\" /inheritance:r /grant:r \"%%USERNAME%%:F\" /grant SYSTEM:F "
             "/grant *S-1-5-32-544:F",
             path);
}

bool hostPathIsAbsolute(const char *path)
{
    if (path[0] == '\\' || path[0] == '/')
        return true;
    return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// One text per name, so that each stays valid while another is read.
static std::map<std::string, std::string> envValues;

static void wipe(std::string *s)
{
    if (!s->empty())
        SecureZeroMemory(&(*s)[0], s->size());
    s->clear();
}

const char *hostGetEnv(const char *name)
{
    std::wstring wideName;
    if (!toWide(name, &wideName))
        return NULL;
    // From the process's own environment block, as wide text: the CRT's
    // narrow copy holds only what the PC's code page can show.
    DWORD n = GetEnvironmentVariableW(wideName.c_str(), NULL, 0);
    if (n == 0)
        return NULL;  // not set (or empty, which counts as not set)
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wideName.c_str(), &value[0], n);
    if (n == 0 || n >= value.size()) {
        SecureZeroMemory(&value[0], value.size() * sizeof(wchar_t));
        return NULL;
    }
    value.resize(n);
    std::string &slot = envValues[name];
    wipe(&slot);
    slot = toUtf8(value.c_str());
    SecureZeroMemory(&value[0], value.size() * sizeof(wchar_t));
    return slot.c_str();
}

void hostForgetEnvCopies(void)
{
    for (auto &kv : envValues)
        wipe(&kv.second);
    envValues.clear();
}
