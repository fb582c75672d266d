#include "run/main_loop.h"

#include <errno.h>
#include <mosquitto.h>

#include "host/host.h"
#include "host/log.h"
#include "host/process_watch.h"
#include "messaging/messaging.h"
#include "messaging/program_state.h"
#include "run/connector.h"
#include "run/disconnect.h"
#include "run/tls.h"
#include "run/watchdog.h"

// After a failed step or attempt: report, pause briefly and start the
// next attempt.
static void connectionFailed(int rc, int error)
{
    state.stepResult = rc;
    state.connectionAccepted = false;
    reportConnectionError(rc, error);
    if (!state.reconnectMaxMs) {
        hostSleepMs(RECONNECT_PAUSE_MS);
        connectAttemptStart(false);
        return;
    }
    // A long pause is served a little at a time by the iterations, as the
    // wait for an attempt is.
    state.reconnectAtMs = hostMonotonicMs() + reconnectPauseNext();
    state.reconnectWaiting = true;
}

// True while the back-off pause runs; waits a part of it.  Starts the next
// attempt once it is over.
static bool reconnectPauseRuns(void)
{
    if (!state.reconnectWaiting)
        return false;
    unsigned long long now = hostMonotonicMs();
    if (now < state.reconnectAtMs) {
        unsigned long long left = state.reconnectAtMs - now;
        hostSleepMs(left < CONNECT_WAIT_MS ? (unsigned)left : CONNECT_WAIT_MS);
        return true;
    }
    state.reconnectWaiting = false;
    connectAttemptStart(false);
    return false;
}

// What mosquitto_loop does (messaging/messaging.h), but the wait also ends
// when the watched program does, so that the watchdog's check right after
// the step sees it gone at once rather than at the next packet or the end
// of the idle wait.  The watched process is the one the check found last,
// and only while the link is up, when its end matters.
int clientStep(unsigned waitMs)
{
    int sock = mosquitto_socket(state.mosq);
    if (sock < 0)
        return MOSQ_ERR_NO_CONN;
    int woke;
    if (tlsReadPending(state.mosq)) {
        woke = HOST_WAKE_READ;
    } else {
        hostWatchProcess(state.linkConnected ? foundProcessId() : 0);
        int error = 0;
        woke = hostWaitSocket(sock, mosquitto_want_write(state.mosq), waitMs, &error);
        if (woke < 0) {
            errno = error;
            return error ? MOSQ_ERR_ERRNO : MOSQ_ERR_SUCCESS;
        }
    }
    int rc;
    // A step ends early when the connection is closed on the way, as the
    // library's own loop does.
    if (woke & HOST_WAKE_READ) {
        rc = mosquitto_loop_read(state.mosq, 1);
        if (rc || mosquitto_socket(state.mosq) < 0)
            return rc;
    }
    if (woke & HOST_WAKE_WRITE) {
        rc = tlsHandshakeRunning(state.mosq) ? mosquitto_loop_read(state.mosq, 1)
                                             : mosquitto_loop_write(state.mosq, 1);
        if (rc || mosquitto_socket(state.mosq) < 0)
            return rc;
    }
    return mosquitto_loop_misc(state.mosq);
}

// One network step; the client's callbacks run inside it.  On an error:
// report, pause briefly and try to reconnect.  Returns the run result: the
// result of the last step or attempt.
//
// Connection attempts run on a thread of their own (run/connector.h),
// since a name server that does not answer or a broker whose packets vanish
// would hold a connect for seconds or minutes, in which neither the
// watchdog nor the keyboard would be served.  While one runs there is no
// step: the iteration only waits a little for it.
static int networkStep(void)
{
    if (reconnectPauseRuns())
        return state.stepResult;
    if (connectAttemptPending()) {
        int rc, error;
        if (!connectAttemptCollect(CONNECT_WAIT_MS, &rc, &error))
            return state.stepResult;
        if (rc != MOSQ_ERR_SUCCESS) {
            connectionFailed(rc, error);
            return state.stepResult;
        }
        // The TCP connection stands and the CONNECT packet is out: the
        // steps take it from here.
    }
    int rc = clientStep(state.idleWaitMs);
    int error = errno;
    if (rc != MOSQ_ERR_SUCCESS)
        connectionFailed(rc, error);
    else if (state.connectionAccepted)
        state.stepResult = rc;
    // A step that succeeds while the broker has not accepted the connection
    // says nothing about the link: the run result stays what it was.
    return state.stepResult;
}

// True when the quit key was read.  Reads at most one key code, so a key
// that arrives as two codes is compared over two iterations.
static bool quitKeyPressed(void)
{
    if (!hostKeyWaiting())
        return false;
    int key = hostReadKey();
    return key == KEY_Q || key == KEY_q;
}

int mainLoop(void)
{
    int runResult = 0;
    for (;;) {
        runResult = networkStep();
        presenceAfterStep();
        runPendingDisconnect();
        retrySubscription(runResult);

        WatchdogVerdict verdict = linkWatchdog();
        if (verdict == WATCHDOG_END_RUN)
            return runResult;
        if (verdict == WATCHDOG_KEYBOARD_NOT_READ)
            continue;

        if (quitKeyPressed()) {
            logPrintf("quit key press!\n");
            mqttFinishPublications();
            presenceSayOffline();
            clientRelease();
            return runResult;
        }
    }
}
