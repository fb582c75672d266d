// The Windows process layer against real Windows processes (run under wine
// by the end-to-end suite): a termination reaches only a process that still
// runs under the watched name, and the network step's wait ends when the
// watched process does.  Argument: the path of pask.exe.
#include <gtest/gtest.h>
#include <winsock2.h>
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

// Ends a started program and waits for it; with its handle closed too when
// freeId, so that nothing holds its id any longer.
static void endProgram(PROCESS_INFORMATION *pi, bool freeId)
{
    TerminateProcess(pi->hProcess, 3);
    WaitForSingleObject(pi->hProcess, 20000);
    if (freeId) {
        CloseHandle(pi->hProcess);
        pi->hProcess = NULL;
    }
}

static bool listed(DWORD pid, const std::string &name)
{
    ProcessSnapshot *snap = hostProcessSnapshotOpen();
    if (!snap)
        return false;
    bool found = false;
    ProcessEntry e;
    while (hostProcessSnapshotNext(snap, &e))
        found = found || (e.pid == pid && name == e.exeFile);
    hostProcessSnapshotClose(snap);
    return found;
}

static bool listedId(DWORD pid)
{
    ProcessSnapshot *snap = hostProcessSnapshotOpen();
    bool found = false;
    ProcessEntry e;
    while (snap && hostProcessSnapshotNext(snap, &e))
        found = found || e.pid == pid;
    hostProcessSnapshotClose(snap);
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
        if (c.kind == ENDED_ID_HELD || c.kind == ENDED_ID_FREE)
            endProgram(&pi, c.kind == ENDED_ID_FREE);

        EXPECT_EQ(hostProcessTerminate(pi.dwProcessId, name.c_str()), c.result) << c.label;

        if (pi.hProcess) {
            DWORD code = 0;
            if (c.kind == RUNNING) {
                EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0) << c.label;
                GetExitCodeProcess(pi.hProcess, &code);
                EXPECT_EQ(code, 0u) << c.label << ": not ended by the termination";
            }
            if (c.kind == OTHER_PROGRAM) {
                EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), (DWORD)WAIT_TIMEOUT) << c.label << ": ended";
            }
            endProgram(&pi, true);
        }
    }
    DeleteFileA(watchedPath.c_str());
    DeleteFileA(otherPath.c_str());
}

// The watchdog's cheap look at the process it found last: true only while
// that very process runs under exactly the watched name.
TEST(WinProcess, TheLookAtOneProcessSeesItRunUnderItsNameOnly)
{
    std::string suffix = std::to_string(GetCurrentProcessId());
    std::string name = "look-" + suffix + ".exe";
    std::string watchedPath = copyOfPask(name);
    std::string otherPath = copyOfPask("other-look-" + suffix + ".exe");
    enum Kind { RUNNING, OTHER_NAME, OTHER_CASE, ENDED_ID_HELD, ENDED_ID_FREE, NO_SUCH_ID };
    struct {
        const char *label;
        Kind kind;
        bool expected;
    } cases[] = {
        {"running", RUNNING, true},
        {"another program", OTHER_NAME, false},
        {"the name in other letter case", OTHER_CASE, false},
        {"ended, its id still held", ENDED_ID_HELD, false},
        {"ended and gone", ENDED_ID_FREE, false},
        {"an id no process has", NO_SUCH_ID, false},
    };
    for (const auto &c : cases) {
        DWORD pid = 0x7ffffffc;  // far above the ids the system hands out
        PROCESS_INFORMATION pi = {};
        if (c.kind != NO_SUCH_ID) {
            pi = startProgram(c.kind == OTHER_NAME ? otherPath : watchedPath);
            ASSERT_NE(pi.hProcess, (HANDLE)NULL) << c.label;
            pid = pi.dwProcessId;
        }
        if (c.kind == ENDED_ID_HELD || c.kind == ENDED_ID_FREE)
            endProgram(&pi, c.kind == ENDED_ID_FREE);
        if (c.kind == NO_SUCH_ID) {
            EXPECT_FALSE(listedId(pid)) << c.label;
        }
        std::string asked = name;
        if (c.kind == OTHER_CASE)
            asked[0] = 'L';
        EXPECT_EQ(hostProcessHasName(pid, asked.c_str()), c.expected) << c.label;
        if (c.kind == RUNNING) {
            // And the walk agrees with it.
            EXPECT_TRUE(listed(pid, name)) << c.label;
        }
        if (pi.hProcess)
            endProgram(&pi, true);
    }
    DeleteFileA(watchedPath.c_str());
    DeleteFileA(otherPath.c_str());
}

// wine has one session: the program's own, which its processes share.  An
// id no process has has no session to read, and counts only where no box
// can be shown.
TEST(WinProcess, TheProgramsOwnSessionsProcessesAreInScope)
{
    std::string path = copyOfPask("scope-" + std::to_string(GetCurrentProcessId()) + ".exe");
    PROCESS_INFORMATION pi = startProgram(path);
    ASSERT_NE(pi.hProcess, (HANDLE)NULL);
    EXPECT_TRUE(hostProcessInScope(GetCurrentProcessId()));
    EXPECT_TRUE(hostProcessInScope(pi.dwProcessId));
    EXPECT_EQ(hostProcessInScope(0x7ffffffc), !hostDesktopVisible());
    endProgram(&pi, true);
    DeleteFileA(path.c_str());
}

// A connected pair of loopback sockets.
struct SocketPair {
    SOCKET ours = INVALID_SOCKET, peer = INVALID_SOCKET;
    SocketPair()
    {
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        EXPECT_EQ(bind(listener, (sockaddr *)&a, sizeof a), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        EXPECT_EQ(getsockname(listener, (sockaddr *)&a, &len), 0);
        peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_EQ(connect(peer, (sockaddr *)&a, sizeof a), 0);
        ours = accept(listener, NULL, NULL);
        EXPECT_NE(ours, INVALID_SOCKET);
        closesocket(listener);
        u_long nonBlocking = 1;  // as libmosquitto has its socket
        ioctlsocket(ours, FIONBIO, &nonBlocking);
    }
    ~SocketPair()
    {
        closesocket(ours);
        if (peer != INVALID_SOCKET)
            closesocket(peer);
    }
};

static DWORD WINAPI terminateSoon(void *process)
{
    Sleep(100);
    TerminateProcess((HANDLE)process, 0);
    return 0;
}

static DWORD WINAPI sendSoon(void *peer)
{
    Sleep(100);
    send(*(SOCKET *)peer, "x", 1, 0);
    return 0;
}

// Long enough that a wait that ran out instead of waking fails the test
// well before the suite's own limit; and one for waits that must run out.
static const unsigned kLongWaitMs = 60000;
static const unsigned kShortWaitMs = 30;

TEST(WinWait, TheWatchedProcessEndingEndsAWaitThatTheSocketWouldNot)
{
    std::string path = copyOfPask("wait-" + std::to_string(GetCurrentProcessId()) + ".exe");
    SocketPair s;
    int error = -1;
    for (int round = 0; round < 2; round++) {
        PROCESS_INFORMATION pi = startProgram(path);
        ASSERT_NE(pi.hProcess, (HANDLE)NULL);
        hostWatchProcess(pi.dwProcessId);
        EXPECT_EQ(hostWaitSocket((int)s.ours, false, kShortWaitMs, &error), 0) << "running";
        HANDLE t = CreateThread(NULL, 0, terminateSoon, pi.hProcess, 0, NULL);
        EXPECT_EQ(hostWaitSocket((int)s.ours, false, kLongWaitMs, &error), HOST_WAKE_PROCESS)
            << "round " << round;
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
        // Ended, it wakes no further wait, though it is named again (our
        // handle keeps its id from being reused).
        hostWatchProcess(pi.dwProcessId);
        EXPECT_EQ(hostWaitSocket((int)s.ours, false, kShortWaitMs, &error), 0) << "round " << round;
        CloseHandle(pi.hProcess);
    }
    hostWatchProcess(0);
}

TEST(WinWait, TheWaitSaysWhatTheSocketIsReadyFor)
{
    struct {
        const char *label;
        bool dataWaiting, peerClosed, wantWrite;
        int expected;
    } cases[] = {
        {"idle", false, false, false, 0},
        {"data waiting", true, false, false, HOST_WAKE_READ},
        {"peer closed", false, true, false, HOST_WAKE_READ},
        {"output queued", false, false, true, HOST_WAKE_WRITE},
        {"data and output", true, false, true, HOST_WAKE_READ | HOST_WAKE_WRITE},
    };
    for (const auto &c : cases) {
        SocketPair s;
        if (c.dataWaiting) {
            EXPECT_EQ(send(s.peer, "x", 1, 0), 1) << c.label;
        }
        if (c.peerClosed) {
            closesocket(s.peer);
            s.peer = INVALID_SOCKET;
        }
        Sleep(20);  // the byte or the close reaches our side
        int error = -1;
        EXPECT_EQ(hostWaitSocket((int)s.ours, c.wantWrite, c.expected ? kLongWaitMs : kShortWaitMs, &error),
                  c.expected)
            << c.label;
    }
    // Data that arrives during the wait ends it.
    SocketPair s;
    HANDLE t = CreateThread(NULL, 0, sendSoon, &s.peer, 0, NULL);
    int error = -1;
    EXPECT_EQ(hostWaitSocket((int)s.ours, false, kLongWaitMs, &error), HOST_WAKE_READ);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: win_process_tests PASK-EXE\n");
        return 2;
    }
    paskPath = argv[1];
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        fprintf(stderr, "no Winsock\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
