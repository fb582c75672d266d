// The Windows process layer against real Windows processes (run under wine
// by the end-to-end suite): a termination reaches only a process that still
// runs under the watched name.  Argument: the path of pask.exe.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host/host.h"

static std::string paskPath;

// A copy of pask.exe under this name in the temp folder.
static std::string copyOfPask(const std::string &name)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string path = std::string(temp) + name;
    EXPECT_TRUE(CopyFileA(paskPath.c_str(), path.c_str(), FALSE)) << paskPath << " -> " << path;
    return path;
}

static PROCESS_INFORMATION startProgram(const std::string &path)
{
    std::string cmd = "\"" + path + "\" -";
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof pi);
    EXPECT_TRUE(CreateProcessA(path.c_str(), &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        << path << ": " << GetLastError();
    CloseHandle(pi.hThread);
    return pi;
}

static bool listed(DWORD pid, const std::string &name)
{
    ProcessSnapshot *snap = processSnapshotOpen();
    if (!snap)
        return false;
    bool found = false;
    ProcessEntry e;
    while (processSnapshotNext(snap, &e))
        found = found || (e.pid == pid && name == e.exeFile);
    processSnapshotClose(snap);
    return found;
}

TEST(WinProcess, OnlyTheProcessStillRunningUnderTheNameIsEnded)
{
    std::string suffix = std::to_string(GetCurrentProcessId());
    std::string name = "walk-" + suffix + ".exe";
    std::string watchedPath = copyOfPask(name);
    std::string otherPath = copyOfPask("other-" + suffix + ".exe");
    enum Kind { RUNNING, OTHER_PROGRAM, ENDED_ID_HELD, ENDED_ID_FREE };
    struct {
        const char *label;
        Kind kind;
        ProcessEndResult result;
    } cases[] = {
        {"the watched program", RUNNING, PROCESS_ENDED},
        {"another program under the id", OTHER_PROGRAM, PROCESS_NOT_IT},
        {"ended, its id still held", ENDED_ID_HELD, PROCESS_NOT_IT},
        {"ended and gone", ENDED_ID_FREE, PROCESS_NOT_IT},
    };
    for (const auto &c : cases) {
        PROCESS_INFORMATION pi = startProgram(c.kind == OTHER_PROGRAM ? otherPath : watchedPath);
        ASSERT_NE(pi.hProcess, (HANDLE)NULL) << c.label;
        if (c.kind == RUNNING) {
            EXPECT_TRUE(listed(pi.dwProcessId, name)) << c.label;
        }
        if (c.kind == ENDED_ID_HELD || c.kind == ENDED_ID_FREE) {
            TerminateProcess(pi.hProcess, 3);
            WaitForSingleObject(pi.hProcess, 20000);
        }
        if (c.kind == ENDED_ID_FREE) {
            CloseHandle(pi.hProcess);
            pi.hProcess = NULL;
        }

        EXPECT_EQ(processTerminate(pi.dwProcessId, name.c_str()), c.result) << c.label;

        if (pi.hProcess) {
            DWORD code = 0;
            if (c.kind == RUNNING) {
                EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0) << c.label;
                GetExitCodeProcess(pi.hProcess, &code);
                EXPECT_EQ(code, 0u) << c.label << ": not ended by the termination";
            }
            if (c.kind == OTHER_PROGRAM) {
                EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), (DWORD)WAIT_TIMEOUT) << c.label << ": ended";
                TerminateProcess(pi.hProcess, 3);
                WaitForSingleObject(pi.hProcess, 20000);
            }
            CloseHandle(pi.hProcess);
        }
    }
    DeleteFileA(watchedPath.c_str());
    DeleteFileA(otherPath.c_str());
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: win_process_tests PASK-EXE\n");
        return 2;
    }
    paskPath = argv[1];
    return RUN_ALL_TESTS();
}
