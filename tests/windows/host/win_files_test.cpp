// The Windows layer's files, texts and secrets (run under wine by the
// end-to-end suite): who may read a settings file, decided from security
// descriptors written as SDDL; the commands that mend it; system texts as
// UTF-8; the environment as UTF-8; and a crash that ends the process before
// Error Reporting could write a dump.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>
#include <aclapi.h>

#include <string>

#include "host/host.h"
#include "host/win/files.h"
#include "host/win/wide.h"

static const wchar_t *const USER = L"S-1-5-21-1111111111-2222222222-3333333333-1001";
static const wchar_t *const OTHER = L"S-1-5-21-1111111111-2222222222-3333333333-1002";

// %U is the running user, %O another user.
static std::wstring withSids(const wchar_t *sddl)
{
    std::wstring out;
    for (const wchar_t *p = sddl; *p; p++) {
        if (p[0] == L'%' && (p[1] == L'U' || p[1] == L'O')) {
            out += p[1] == L'U' ? USER : OTHER;
            p++;
        } else {
            out += *p;
        }
    }
    return out;
}

// The descriptor written as sddl, with %U and %O filled in; NULL when it
// does not convert.  Freed with LocalFree.
static PSECURITY_DESCRIPTOR descriptorOf(const wchar_t *sddl)
{
    std::wstring full = withSids(sddl);
    PSECURITY_DESCRIPTOR sd = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(full.c_str(), SDDL_REVISION_1, &sd, NULL))
        return NULL;
    return sd;
}

// The descriptor's access list into *dacl, NULL when it has none (a NULL
// DACL); false when it cannot be read.
static bool daclOf(PSECURITY_DESCRIPTOR sd, PACL *dacl)
{
    BOOL present = FALSE, defaulted = FALSE;
    *dacl = NULL;
    if (!GetSecurityDescriptorDacl(sd, &present, dacl, &defaulted))
        return false;
    if (!present)
        *dacl = NULL;
    return true;
}

TEST(FileAccess, TheVerdictFollowsOwnerRunningUserAndEntries)
{
    struct {
        const char *label;
        const wchar_t *sddl;
        bool ownerTrusted, othersMayRead;
    } cases[] = {
        {"in the profile, as the user makes it",
         L"O:%UG:%UD:(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;FA;;;%U)", true, false},
        {"as an elevated editor makes it (owner Administrators)",
         L"O:BAG:SYD:(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;FA;;;%U)", true, false},
        {"as an installer makes it (owner SYSTEM)", L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;%U)",
         true, false},
        {"in ProgramData: Users may read",
         L"O:BAD:(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)(A;OICIIOID;GA;;;CO)", true, true},
        {"Everyone may read", L"O:%UD:(A;;FA;;;%U)(A;;FR;;;WD)", true, true},
        {"Authenticated Users with generic read", L"O:%UD:(A;;FA;;;%U)(A;;GR;;;AU)", true, true},
        {"another user may read", L"O:%UD:(A;;FA;;;%U)(A;;FR;;;%O)", true, true},
        {"a deny entry lets nobody in", L"O:%UD:(D;;FA;;;WD)(A;;FA;;;%U)", true, false},
        {"a deny entry does not take back an allow", L"O:%UD:(D;;FR;;;BU)(A;;FR;;;BU)(A;;FA;;;%U)",
         true, true},
        {"WRITE_DAC granted to Users", L"O:%UD:(A;;FA;;;%U)(A;;WD;;;BU)", true, true},
        {"WRITE_OWNER granted to Users", L"O:%UD:(A;;FA;;;%U)(A;;WO;;;BU)", true, true},
        {"an entry only for a folder's children", L"O:%UD:(A;;FA;;;%U)(A;OICIIO;FA;;;WD)", true,
         false},
        // A NULL DACL, as GetSecurityInfo hands it over.  (wine reads
        // "D:NO_ACCESS_CONTROL" as an empty list, Windows as a NULL one.)
        {"a NULL DACL", L"O:%U", true, true},
        {"an empty access list", L"O:%UD:P", true, false},
        {"owned by another user", L"O:%OD:(A;;FA;;;%U)", false, false},
        {"owned by Users", L"O:BUD:(A;;FA;;;%U)", false, false},
        {"no owner", L"D:(A;;FA;;;%U)", false, false},
    };
    PSID user = NULL;
    ASSERT_TRUE(ConvertStringSidToSidW(USER, &user));
    for (const auto &c : cases) {
        PSECURITY_DESCRIPTOR sd = descriptorOf(c.sddl);
        ASSERT_NE(sd, (PSECURITY_DESCRIPTOR)NULL) << c.label << ": " << GetLastError();
        PSID owner = NULL;
        BOOL defaulted = FALSE;
        PACL dacl = NULL;
        ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &defaulted)) << c.label;
        ASSERT_TRUE(daclOf(sd, &dacl)) << c.label;
        FileAccess access = judgeFileAccess(owner, user, dacl);
        EXPECT_EQ(access.ownerTrusted, c.ownerTrusted) << c.label;
        EXPECT_EQ(access.othersMayRead, c.othersMayRead) << c.label;
        LocalFree(sd);
    }
    LocalFree(user);
}

// Removing the inherited entries leaves the file's own: those that let
// others read are named for icacls' /remove:g, each once.
TEST(FileAccess, TheFilesOwnEntriesForOthersAreNamedForRemoval)
{
    struct {
        const char *label;
        const wchar_t *sddl;
        std::wstring expected;
    } cases[] = {
        {"Everyone, and Users inherited", L"D:(A;;FA;;;%U)(A;;FR;;;WD)(A;ID;FR;;;BU)(A;;FA;;;SY)",
         L" *S-1-1-0"},
        {"Everyone and another user's WRITE_DAC", L"D:(A;;FR;;;WD)(A;;WD;;;%O)(A;;FA;;;%U)",
         std::wstring(L" *S-1-1-0 *") + OTHER},
        {"the same SID twice", L"D:(A;;FR;;;WD)(A;;GR;;;WD)", L" *S-1-1-0"},
        {"deny entries and trusted ones", L"D:(D;;FA;;;WD)(A;;FA;;;%U)(A;;FA;;;BA)", L""},
        {"only inherited ones", L"D:(A;ID;FR;;;BU)(A;ID;FA;;;%U)", L""},
    };
    PSID user = NULL;
    ASSERT_TRUE(ConvertStringSidToSidW(USER, &user));
    for (const auto &c : cases) {
        PSECURITY_DESCRIPTOR sd = descriptorOf(c.sddl);
        ASSERT_NE(sd, (PSECURITY_DESCRIPTOR)NULL) << c.label << ": " << GetLastError();
        PACL dacl = NULL;
        ASSERT_TRUE(daclOf(sd, &dacl)) << c.label;
        char out[512];
        EXPECT_TRUE(explicitOtherReaders(user, dacl, out, sizeof out)) << c.label;
        wchar_t wide[512];
        MultiByteToWideChar(CP_UTF8, 0, out, -1, wide, 512);
        EXPECT_EQ(std::wstring(wide), c.expected) << c.label;
        char tiny[8];
        if (!c.expected.empty()) {
            EXPECT_FALSE(explicitOtherReaders(user, dacl, tiny, sizeof tiny)) << c.label;
        }
        LocalFree(sd);
    }
    LocalFree(user);
}

// The commands name SIDs, which cmd, PowerShell and an elevated prompt all
// take as they are.
TEST(FileAccess, TheFixesNameTheRunningUsersSid)
{
    char sid[192];
    ASSERT_TRUE(runningUserSidText(sid, sizeof sid));
    EXPECT_EQ(std::string(sid).compare(0, 4, "S-1-"), 0) << sid;
    char fix[512];
    hostPrivateFileFix("C:\\Users\\Zoë\\ZemtoMqtt.ini", fix, sizeof fix);
    EXPECT_EQ(std::string(fix), std::string("icacls \"C:\\Users\\Zoë\\ZemtoMqtt.ini\" /inheritance:r "
                                            "/grant:r *S-1-5-18:F *S-1-5-32-544:F *") +
                                    sid + ":F");
    hostTrustedOwnerFix("C:\\Shared\\ZemtoMqtt.ini", fix, sizeof fix);
    EXPECT_NE(std::string(fix).find(std::string("(icacls \"C:\\Shared\\ZemtoMqtt.ini\" /setowner *") +
                                    sid + ")"),
              std::string::npos)
        << fix;
}

// A real file whose own entry lets Everyone read: refused, and the fix
// names that entry for removal.
TEST(FileAccess, ARealFilesOwnEntryForEveryoneIsRefusedAndNamedInTheFix)
{
    char sid[192];
    ASSERT_TRUE(runningUserSidText(sid, sizeof sid));
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    std::wstring path = std::wstring(temp) + L"zemto-acl-test.ini";
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FR;;;WD)(A;;FA;;;";
    for (const char *p = sid; *p; p++)
        sddl += (wchar_t)*p;
    sddl += L")";
    PSECURITY_DESCRIPTOR sd = NULL;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &sd, NULL));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = NULL;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    ASSERT_EQ(SetNamedSecurityInfoW(&path[0], SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    NULL, NULL, dacl, NULL),
              (DWORD)ERROR_SUCCESS);
    LocalFree(sd);
    char utf8[MAX_PATH * 3];
    ASSERT_TRUE(utf8IntoBuffer(path.c_str(), utf8, sizeof utf8));
    FILE *file = NULL;
    char why[256];
    ASSERT_EQ(hostOpenRegularFile(utf8, &file, why, sizeof why), HOST_OPEN_OK) << why;
    EXPECT_TRUE(hostFileReadableByOthers(fileno(file)));
    EXPECT_TRUE(hostFileOwnerTrusted(fileno(file)));
    fclose(file);
    char fix[1024];
    hostPrivateFileFix(utf8, fix, sizeof fix);
    EXPECT_NE(std::string(fix).find(std::string(":F /remove:g *S-1-1-0")), std::string::npos) << fix;
    DeleteFileW(path.c_str());
}

TEST(SystemText, WideMessagesBecomeUtf8WithoutTheirLineEnd)
{
    struct {
        const char *label;
        const wchar_t *message;
        size_t size;
        const char *expected;
    } cases[] = {
        {"German", L"Zugriff verweigert: \u00c4rger \u00fcber \u20ac.\r\n", 64,
         "Zugriff verweigert: \xc3\x84rger \xc3\xbc" "ber \xe2\x82\xac"},
        {"Japanese", L"\u30a2\u30af\u30bb\u30b9\u304c\u62d2\u5426\u3055\u308c\u307e\u3057\u305f\u3002\r\n",
         64, "\xe3\x82\xa2\xe3\x82\xaf\xe3\x82\xbb\xe3\x82\xb9\xe3\x81\x8c\xe6\x8b\x92\xe5\x90\xa6"
             "\xe3\x81\x95\xe3\x82\x8c\xe3\x81\xbe\xe3\x81\x97\xe3\x81\x9f\xe3\x80\x82"},
        {"a surrogate pair", L"\U0001F512 locked\r\n", 64, "\xf0\x9f\x94\x92 locked"},
        // Cut between whole characters: the euro sign takes three bytes.
        {"cut before a character that does not fit", L"ab\u20ac", 5, "ab"},
        {"cut after one that does", L"ab\u20ac", 6, "ab\xe2\x82\xac"},
    };
    for (const auto &c : cases) {
        char out[64];
        ASSERT_LE(c.size, sizeof out);
        EXPECT_TRUE(systemMessageText(c.message, out, c.size)) << c.label;
        EXPECT_STREQ(out, c.expected) << c.label;
    }
    char out[16] = "x";
    EXPECT_FALSE(systemMessageText(L".\r\n", out, sizeof out));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(systemMessageText(NULL, out, sizeof out));
}

TEST(SystemText, ASocketErrorHasTheSystemsTextAndItsCode)
{
    char out[256];
    hostErrorText(WSAECONNREFUSED, false, out, sizeof out);
    std::string text = out;
    EXPECT_GT(text.size(), strlen(" (10061)")) << text;
    EXPECT_EQ(text.substr(text.size() - strlen(" (10061)")), " (10061)") << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    hostErrorText(0x7fff1234, false, out, sizeof out);
    EXPECT_STREQ(out, "error 2147422772");
}

TEST(WideText, Utf8AndWideBothWays)
{
    wchar_t *wide = wideFromUtf8("Zo\xc3\xab \xe2\x82\xac");
    ASSERT_NE(wide, nullptr);
    EXPECT_STREQ(wide, L"Zo\u00eb \u20ac");
    char *back = utf8FromWide(wide);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, "Zo\xc3\xab \xe2\x82\xac");
    free(back);
    free(wide);
    EXPECT_EQ(wideFromUtf8("bad \xc3("), nullptr);
    char small[4];
    EXPECT_FALSE(utf8IntoBuffer(L"\u20ac\u20ac", small, sizeof small));
    EXPECT_STREQ(small, "");
    EXPECT_TRUE(utf8IntoBuffer(L"\u20ac", small, sizeof small));
    EXPECT_STREQ(small, "\xe2\x82\xac");
}

TEST(Environment, ValuesComeAsUtf8AndEachStaysUntilForgotten)
{
    ASSERT_TRUE(SetEnvironmentVariableW(L"ZEMTO_TEST_ONE", L"p\u00e4ssw\u00f6rt\u20ac"));
    ASSERT_TRUE(SetEnvironmentVariableW(L"ZEMTO_TEST_TWO", L"two"));
    const char *one = hostGetEnv("ZEMTO_TEST_ONE");
    const char *two = hostGetEnv("ZEMTO_TEST_TWO");
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_STREQ(one, "p\xc3\xa4ssw\xc3\xb6rt\xe2\x82\xac");
    EXPECT_STREQ(two, "two");
    EXPECT_EQ(hostGetEnv("ZEMTO_TEST_UNSET"), nullptr);
    hostForgetEnvCopies();
    hostForgetEnv("ZEMTO_TEST_ONE");
    EXPECT_EQ(hostGetEnv("ZEMTO_TEST_ONE"), nullptr);
    EXPECT_EQ(GetEnvironmentVariableW(L"ZEMTO_TEST_ONE", NULL, 0), 0u);
    EXPECT_STREQ(hostGetEnv("ZEMTO_TEST_TWO"), "two");
    hostForgetEnvCopies();
}

TEST(Files, TheProgramsFolderIsThisExecutablesOwn)
{
    char dir[1024];
    ASSERT_TRUE(hostExeDir(dir, sizeof dir));
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, self, MAX_PATH);
    ASSERT_GT(n, 0u);
    char selfUtf8[1024];
    ASSERT_TRUE(utf8IntoBuffer(self, selfUtf8, sizeof selfUtf8));
    EXPECT_EQ(std::string(selfUtf8).rfind(std::string(dir) + "\\", 0), 0u) << dir << " / " << selfUtf8;
    char tiny[2];
    EXPECT_FALSE(hostExeDir(tiny, sizeof tiny));
}

// What a crash meets once the dumps are switched off: this program run
// again hands a made-up exception to the filter the system would call
// for it.  (wine ends a crashed process with the exception's code too, but
// only after its debugger has looked: the filter must end it itself.)
#define CRASH_CODE 0xE0005A4Du
static const char CRASH_ARGUMENT[] = "--crash-without-dump";

static DWORD runCrashingCopy(void)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring cmd = std::wstring(L"\"") + self + L"\" --crash-without-dump";
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(self, &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return 0;
    DWORD code = 0;
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else
        TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

TEST(CrashDumps, TheProgramIsExcludedAndTheFilterEndsItWithTheExceptionsCode)
{
    ASSERT_TRUE(hostNoCoreDumps());
    // The current user's list: Windows keeps it under
    // Software\Microsoft\Windows\Windows Error Reporting, wine one level up.
    const wchar_t *const lists[] = {
        L"Software\\Microsoft\\Windows\\Windows Error Reporting\\ExcludedApplications",
        L"Software\\Microsoft\\Windows Error Reporting\\ExcludedApplications",
    };
    bool listed = false;
    for (const wchar_t *list : lists) {
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, list, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        listed |= RegQueryValueExW(key, L"win_files_tests.exe", NULL, NULL, NULL, NULL) ==
                  ERROR_SUCCESS;
        RegCloseKey(key);
    }
    EXPECT_TRUE(listed);
    EXPECT_EQ(runCrashingCopy(), CRASH_CODE);
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], CRASH_ARGUMENT) == 0) {
        // No dialog of the system's that would wait for a click.
        SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
        if (!hostNoCoreDumps())
            return 3;
        LPTOP_LEVEL_EXCEPTION_FILTER filter = SetUnhandledExceptionFilter(NULL);
        if (!filter)
            return 4;
        EXCEPTION_RECORD record;
        ZeroMemory(&record, sizeof record);
        record.ExceptionCode = CRASH_CODE;
        record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
        CONTEXT context;
        ZeroMemory(&context, sizeof context);
        EXCEPTION_POINTERS pointers = {&record, &context};
        filter(&pointers);
        return 5;  // the filter came back: the system would go on to a dump
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
