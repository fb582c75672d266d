// Waiting on the client's socket and on the watched program's process
// handle at once: the socket's readiness is tied to an event object
// (WSAEventSelect), so that one WaitForMultipleObjects ends on either.
#include <winsock2.h>
#include <windows.h>

#include "host/host.h"

static unsigned long watchedPid;
static HANDLE watched;  // NULL: none, or its end has been reported
static WSAEVENT socketEvent = WSA_INVALID_EVENT;

void hostWatchProcess(unsigned long pid)
{
    if (pid == watchedPid)
        return;
    if (watched)
        CloseHandle(watched);
    watchedPid = pid;
    // Only the right to wait for it.  Not inheritable, so that no child of
    // ours keeps it.  One that cannot be opened leaves the wait to the
    // socket and its timeout.
    watched = pid ? OpenProcess(SYNCHRONIZE, FALSE, (DWORD)pid) : NULL;
}

// The socket's readiness now, without waiting.
static int readyNow(SOCKET s, bool wantWrite, int *error)
{
    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(s, &readable);
    if (wantWrite)
        FD_SET(s, &writable);
    struct timeval zero = {0, 0};
    int n = select(0, &readable, &writable, NULL, &zero);
    if (n == SOCKET_ERROR) {
        *error = WSAGetLastError();
        return -1;
    }
    return (FD_ISSET(s, &readable) ? HOST_WAKE_READ : 0) |
           (wantWrite && FD_ISSET(s, &writable) ? HOST_WAKE_WRITE : 0);
}

int hostWaitSocket(int sock, bool wantWrite, unsigned timeoutMs, int *error)
{
    SOCKET s = (SOCKET)sock;
    // FD_WRITE is reported only after a send that would have blocked:
    // what is ready already is answered at once, by select.
    int woke = readyNow(s, wantWrite, error);
    if (woke != 0)
        return woke;
    if (watched && WaitForSingleObject(watched, 0) == WAIT_OBJECT_0)
        goto ended;

    if (socketEvent == WSA_INVALID_EVENT && (socketEvent = WSACreateEvent()) == WSA_INVALID_EVENT) {
        *error = WSAGetLastError();
        return -1;
    }
    if (WSAEventSelect(s, socketEvent, FD_READ | FD_CLOSE | (wantWrite ? FD_WRITE : 0)) == SOCKET_ERROR) {
        *error = WSAGetLastError();
        return -1;
    }
    {
        HANDLE handles[2] = {socketEvent, watched};
        DWORD r = WaitForMultipleObjects(watched ? 2 : 1, handles, FALSE, timeoutMs);
        // Untied again, so that the socket is as libmosquitto left it (the
        // event select keeps it non-blocking, as libmosquitto has it).
        WSANETWORKEVENTS events;
        bool enumerated = WSAEnumNetworkEvents(s, socketEvent, &events) == 0;
        WSAEventSelect(s, NULL, 0);
        if (r == WAIT_FAILED) {
            *error = (int)GetLastError();
            return -1;
        }
        if (enumerated) {
            if (events.lNetworkEvents & (FD_READ | FD_CLOSE))
                woke |= HOST_WAKE_READ;
            if (events.lNetworkEvents & FD_WRITE)
                woke |= HOST_WAKE_WRITE;
        }
        if (r != WAIT_OBJECT_0 + 1)
            return woke;
    }
ended:
    // Ended for good: its handle would stay signalled and turn every later
    // wait into a spin.
    CloseHandle(watched);
    watched = NULL;
    return woke | HOST_WAKE_PROCESS;
}
