#include "run/main_loop.h"

#include <mosquitto.h>

#include "host/host.h"
#include "host/log.h"
#include "messaging/messaging.h"
#include "run/disconnect.h"
#include "run/program_state.h"
#include "run/watchdog.h"

// One network step; the client's callbacks run inside it.  On an error:
// report, pause briefly and try to reconnect.  Returns the step's result.
//
// The reconnection only starts the TCP connect and leaves its completion to
// the following steps: a blocking connect to a broker whose packets vanish
// (a half-open link, a firewall that drops) waits for the kernel's SYN
// retries, minutes in which neither the watchdog nor the keyboard would be
// served.  A connect that never completes is ended by the client library's
// keep-alive check and shows up here as a failed step, as any other error.
static int networkStep(void)
{
    int rc = mosquitto_loop(state.mosq, -1, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
        logPrintf("connection error!\n");
        hostSleepMs(10);
        mosquitto_reconnect_async(state.mosq);
    }
    return rc;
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
        runPendingDisconnect();
        retrySubscription(runResult);

        WatchdogVerdict verdict = linkWatchdog();
        if (verdict == WATCHDOG_END_RUN)
            return runResult;
        if (verdict == WATCHDOG_RUNNING)
            continue;  // while the link is up, the keyboard is not read

        if (quitKeyPressed()) {
            logPrintf("quit key press!\n");
            mosquitto_destroy(state.mosq);
            state.mosq = NULL;
            return runResult;
        }
    }
}
