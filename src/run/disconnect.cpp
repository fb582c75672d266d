#include "run/disconnect.h"

#include <mosquitto.h>

#include "host/host.h"
#include "host/log.h"
#include "host/process_watch.h"
#include "messaging/messaging.h"
#include "messaging/topics.h"
#include "run/program_state.h"
#include "run/warning_box.h"

// How long after the procedure a "disconn" is taken for the echo of our own
// announcement.  The echo leaves with the announcement, before the box, and
// waits in the socket while the box is open; it is read in the first
// network steps after it.
#define OWN_ECHO_WAIT_MS 2000

void disconnZemto(void)
{
    logPrintf("disconnZemto!\n");
    // Outside the client's callbacks the library writes a publication to
    // the socket at once, so both leave before the box blocks the loop.
    if (mqttPublish(ACTION_SUBTOPIC, PAYLOAD_DISCONN, true) == MOSQ_ERR_SUCCESS)
        state.pendingOwnActions++;
    mqttPublish(LINK_SUBTOPIC, PAYLOAD_FALSE, false);
    // Our own "false" switches the watchdog off as the remote side's does;
    // its echo, which did so before, may be dropped by the broker.
    state.linkConnected = false;
    // The watched program keeps running until the person has read this;
    // where nobody can, it is ended at once.
    showBox("Zemto Disconnnect!", "Warning", true);
    if (!killProcess(state.exeName))
        state.killRefused = true;
    state.ownEchoUntilMs = hostMonotonicMs() + OWN_ECHO_WAIT_MS;
}

// Another instance for this device (one per watched program) announces the
// same command as we do, and its announcement reaches us live as a
// "disconn" of the device.  Acting on it would announce again, and each
// would set the other off for ever, a box each time.  So while the echo
// window of the last procedure is open and that procedure has left nothing
// to end, a "disconn" is taken for such an announcement.  Once the watched
// program runs again, or the window has closed, each command acts.
static bool nothingLeftToEnd(void)
{
    return state.ownEchoUntilMs != 0 && hostMonotonicMs() <= state.ownEchoUntilMs &&
           !findProcessLeftToEnd(state.exeName);
}

void runPendingDisconnect(void)
{
    // Each command acts, also several that came in one network step, as
    // long as there is something to end.
    while (state.pendingDisconnects > 0) {
        state.pendingDisconnects--;
        if (nothingLeftToEnd()) {
            logPrintf("mqtt: ignore disconn: nothing left to end since the last procedure\r\n");
            continue;
        }
        disconnZemto();
    }
}
