// Where the executable lives, opening the settings and key files, and who
// may read them.  Paths are UTF-8 above the host layer and wide (UTF-16)
// towards Windows: the ANSI calls lose every character outside the PC's code
// page (a user name in another script under C:\Users) and stop at MAX_PATH.
#include "host/win/files.h"

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/host.h"
#include "host/win/wide.h"

// The longest path Windows takes in its \\?\ form, in characters.
#define LONGEST_PATH 32768
// Room for the longest SID as text (S-1-, an authority, 15 sub-authorities).
#define SID_TEXT_SIZE 192

bool hostExeDir(char *out, size_t size)
{
    // Long paths need more than MAX_PATH: grow until the name fits.
    DWORD capacity = MAX_PATH;
    wchar_t *path = NULL;
    for (;;) {
        wchar_t *grown = (wchar_t *)realloc(path, capacity * sizeof(wchar_t));
        if (!grown) {
            free(path);
            return false;
        }
        path = grown;
        DWORD n = GetModuleFileNameW(NULL, path, capacity);
        if (n == 0 || (n >= capacity && capacity >= LONGEST_PATH)) {
            free(path);
            return false;
        }
        if (n < capacity)
            break;
        capacity *= 2;
    }
    wchar_t *slash = wcsrchr(path, L'\\');
    wchar_t *other = wcsrchr(path, L'/');
    if (other != NULL && (slash == NULL || other > slash))
        slash = other;
    bool ok = slash != NULL;
    if (ok) {
        *slash = L'\0';
        ok = path[0] != 0 && utf8IntoBuffer(path, out, size);
    }
    free(path);
    return ok;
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

// ---- who may read a file ---------------------------------------------------

static bool sidIs(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    BYTE buf[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buf;
    return CreateWellKnownSid(type, NULL, buf, &size) && EqualSid(sid, (PSID)buf);
}

static bool trusted(PSID sid, PSID user)
{
    return (user && EqualSid(sid, user)) || sidIs(sid, WinLocalSystemSid) ||
           sidIs(sid, WinBuiltinAdministratorsSid);
}

// Any right to the contents, or to the access list or the ownership, with
// which one gives oneself that right.
static bool letsRead(ACCESS_MASK mask)
{
    return (mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED | WRITE_DAC |
                    WRITE_OWNER)) != 0;
}

static bool isDenyEntry(BYTE type)
{
    return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
           type == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
           type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

// The SID an entry names, where it names it at the place of the plain
// kinds; NULL for the object kinds, which files do not use.
static PSID entrySid(const ACE_HEADER *ace)
{
    bool plain = ace->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                 ace->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    return plain ? (PSID)&((ACCESS_ALLOWED_ACE *)ace)->SidStart : NULL;
}

// True when the entry lets someone untrusted read the file.
static bool letsOthersRead(const ACE_HEADER *ace, PSID user)
{
    if (isDenyEntry(ace->AceType) || (ace->AceFlags & INHERIT_ONLY_ACE))
        return false;
    // Every kind of entry has its rights right after the header.
    if (!letsRead(((const ACCESS_ALLOWED_ACE *)ace)->Mask))
        return false;
    PSID sid = entrySid(ace);
    return sid == NULL || !trusted(sid, user);
}

FileAccess judgeFileAccess(PSID owner, PSID user, const ACL *dacl)
{
    FileAccess access;
    access.ownerTrusted = owner != NULL && IsValidSid(owner) && trusted(owner, user);
    access.othersMayRead = dacl == NULL;
    for (DWORD i = 0; !access.othersMayRead && i < dacl->AceCount; i++) {
        ACE_HEADER *ace = NULL;
        // A list that cannot be read is open.
        access.othersMayRead = !GetAce((PACL)dacl, i, (void **)&ace) || letsOthersRead(ace, user);
    }
    return access;
}

bool explicitOtherReaders(PSID user, const ACL *dacl, char *out, size_t size)
{
    size_t used = 0;
    out[0] = 0;
    for (DWORD i = 0; dacl && i < dacl->AceCount; i++) {
        ACE_HEADER *ace = NULL;
        if (!GetAce((PACL)dacl, i, (void **)&ace) || (ace->AceFlags & INHERITED_ACE) ||
            !letsOthersRead(ace, user) || !entrySid(ace))
            continue;
        wchar_t *text = NULL;
        if (!ConvertSidToStringSidW(entrySid(ace), &text))
            continue;
        char sid[SID_TEXT_SIZE];
        bool ok = utf8IntoBuffer(text, sid, sizeof sid);
        LocalFree(text);
        if (!ok || strstr(out, sid))
            continue;
        int n = snprintf(out + used, size - used, " *%s", sid);
        if (n < 0 || (size_t)n >= size - used) {
            out[used] = 0;
            return false;
        }
        used += (size_t)n;
    }
    return true;
}

// The token's user, into buffer; NULL when the token cannot be read.
static PSID runningUser(BYTE (&buffer)[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE])
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return NULL;
    DWORD size = 0;
    bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0;
    CloseHandle(token);
    return ok ? ((TOKEN_USER *)buffer)->User.Sid : NULL;
}

bool runningUserSidText(char *out, size_t size)
{
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    PSID user = runningUser(buffer);
    wchar_t *text = NULL;
    if (!user || !ConvertSidToStringSidW(user, &text))
        return false;
    bool ok = utf8IntoBuffer(text, out, size);
    LocalFree(text);
    return ok;
}

// The verdict on the open file; false when its descriptor cannot be read,
// which then counts as open and untrusted: the file holds a password.
static bool fileAccess(int fd, FileAccess *access)
{
    access->ownerTrusted = false;
    access->othersMayRead = true;
    HANDLE h = (HANDLE)_get_osfhandle(fd);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    PSID owner = NULL;
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR sd = NULL;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, NULL, &dacl, NULL, &sd) != ERROR_SUCCESS)
        return false;
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    PSID user = runningUser(buffer);
    *access = judgeFileAccess(owner, user, dacl);
    LocalFree(sd);
    return true;
}

bool hostFileReadableByOthers(int fd)
{
    FileAccess access;
    fileAccess(fd, &access);
    return access.othersMayRead;
}

bool hostFileOwnerTrusted(int fd)
{
    FileAccess access;
    fileAccess(fd, &access);
    return access.ownerTrusted;
}

// The explicit entries of the file at path that let others read, for
// /remove:g; empty when there are none or the list cannot be read.
static void explicitOtherReadersOf(const char *path, char *out, size_t size)
{
    out[0] = 0;
    wchar_t *wide = wideFromUtf8(path);
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR sd = NULL;
    if (wide && GetNamedSecurityInfoW(wide, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL,
                                      &dacl, NULL, &sd) == ERROR_SUCCESS) {
        BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
        if (!explicitOtherReaders(runningUser(buffer), dacl, out, size))
            out[0] = 0;
        LocalFree(sd);
    }
    free(wide);
}

// SIDs rather than names: "*S-1-5-18" reads the same in cmd, in PowerShell
// and from an elevated prompt, where %USERNAME% would not be expanded (or
// be the administrator's) and account names are localized.  Removing the
// inherited entries leaves the file's own: those that let others read go
// by name.
void hostPrivateFileFix(const char *path, char *out, size_t size)
{
    char user[SID_TEXT_SIZE];
    if (!runningUserSidText(user, sizeof user))
        snprintf(user, sizeof user, "%s", "YOUR-SID");
    char others[8 * SID_TEXT_SIZE];
    explicitOtherReadersOf(path, others, sizeof others);
    snprintf(out, size,
             "icacls \"%s\" /inheritance:r /grant:r *S-1-5-18:F *S-1-5-32-544:F *%s:F%s%s", path,
             user, others[0] ? " /remove:g" : "", others);
}

void hostTrustedOwnerFix(const char *path, char *out, size_t size)
{
    char user[SID_TEXT_SIZE];
    if (!runningUserSidText(user, sizeof user))
        snprintf(user, sizeof user, "%s", "YOUR-SID");
    snprintf(out, size,
             "it must be owned by the user that runs the program, SYSTEM or the Administrators "
             "(icacls \"%s\" /setowner *%s)",
             path, user);
}

// ---- opening ---------------------------------------------------------------

// Beyond MAX_PATH, Windows opens an absolute path only in its \\?\ form
// (unless the whole system and the program opt in), which takes the path
// as it is: made whole first (backslashes, no "." or "..").  Takes path,
// and returns it or the long form in its place (NULL without memory).
static wchar_t *longPathForm(wchar_t *path)
{
    size_t len = wcslen(path);
    if (len < MAX_PATH || wcsncmp(path, L"\\\\?\\", 4) == 0)
        return path;
    DWORD n = GetFullPathNameW(path, 0, NULL, NULL);
    if (n == 0)
        return path;
    // Room for the longest prefix, "\\?\UNC\" in place of "\\".
    wchar_t *full = (wchar_t *)malloc(((size_t)n + 8) * sizeof(wchar_t));
    if (!full)
        return path;
    wchar_t *rest = full + 8;
    DWORD got = GetFullPathNameW(path, n, rest, NULL);
    const wchar_t *prefix = NULL;
    size_t skip = 0;
    if (got > 0 && got < n) {
        if (got > 2 && rest[1] == L':' && rest[2] == L'\\')
            prefix = L"\\\\?\\";
        else if (wcsncmp(rest, L"\\\\", 2) == 0) {
            prefix = L"\\\\?\\UNC\\";
            skip = 2;
        }
    }
    if (!prefix) {
        free(full);
        return path;
    }
    size_t prefixLen = wcslen(prefix);
    memmove(full + prefixLen, rest + skip, ((size_t)got - skip + 1) * sizeof(wchar_t));
    memcpy(full, prefix, prefixLen * sizeof(wchar_t));
    free(path);
    return full;
}

HostOpenResult hostOpenRegularFile(const char *path, FILE **file, char *why, size_t whySize)
{
    *file = NULL;
    wchar_t *wide = wideFromUtf8(path);
    if (!wide) {
        snprintf(why, whySize, "the name is not valid UTF-8");
        return HOST_OPEN_FAILED;
    }
    wide = longPathForm(wide);
    // Backup semantics let a folder open too, so that it is refused as what
    // it is; a pipe or device is refused by its type.
    HANDLE h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    DWORD err = GetLastError();
    free(wide);
    if (h == INVALID_HANDLE_VALUE) {
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
            return HOST_OPEN_MISSING;
        char text[256];
        if (!systemErrorMessage(err, 0, text, sizeof text))
            text[0] = 0;
        snprintf(why, whySize, "%s (error %lu)", text, (unsigned long)err);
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

bool hostPathIsAbsolute(const char *path)
{
    if (path[0] == '\\' || path[0] == '/')
        return true;
    return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// ---- the environment ---------------------------------------------------------

// One copy per name, so that each stays valid while another is read.
struct EnvCopy {
    EnvCopy *next;
    char *name;
    char *value;  // NULL once forgotten
};
static EnvCopy *envCopies;

static EnvCopy *envCopyFor(const char *name)
{
    for (EnvCopy *c = envCopies; c; c = c->next)
        if (strcmp(c->name, name) == 0)
            return c;
    EnvCopy *c = (EnvCopy *)calloc(1, sizeof *c);
    char *copy = c ? _strdup(name) : NULL;
    if (!copy) {
        free(c);
        return NULL;
    }
    c->name = copy;
    c->next = envCopies;
    envCopies = c;
    return c;
}

const char *hostGetEnv(const char *name)
{
    wchar_t *wideName = wideFromUtf8(name);
    if (!wideName)
        return NULL;
    // From the process's own environment block, as wide text: the CRT's
    // narrow copy holds only what the PC's code page can show.
    DWORD n = GetEnvironmentVariableW(wideName, NULL, 0);
    wchar_t *value = n > 0 ? (wchar_t *)calloc(n, sizeof(wchar_t)) : NULL;
    DWORD got = value ? GetEnvironmentVariableW(wideName, value, n) : 0;
    free(wideName);
    // Not set, empty (which counts as not set), or changed in between.
    if (got == 0 || got >= n) {
        if (value)
            SecureZeroMemory(value, (size_t)n * sizeof(wchar_t));
        free(value);
        return NULL;
    }
    EnvCopy *slot = envCopyFor(name);
    char *text = slot ? utf8FromWide(value) : NULL;
    freeWipedWide(value);
    if (!text)
        return NULL;
    freeWiped(slot->value);
    slot->value = text;
    return text;
}

void hostForgetEnvCopies(void)
{
    while (envCopies) {
        EnvCopy *c = envCopies;
        envCopies = c->next;
        freeWiped(c->value);
        free(c->name);
        free(c);
    }
}
