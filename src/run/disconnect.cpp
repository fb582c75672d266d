#include "run/disconnect.h"

#include <mosquitto.h>

#include "host/host.h"
#include "host/log.h"
#include "host/process_watch.h"
#include "messaging/messaging.h"
#include "messaging/topics.h"
#include "run/program_state.h"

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
    // The watched program keeps running until the person has read this.
    hostMessageBox("Zemto Disconnnect!", "Warning", true);
    if (!killProcess(state.exeName))
        state.killRefused = true;
    state.ownEchoUntilMs = hostMonotonicMs() + OWN_ECHO_WAIT_MS;
}

void runPendingDisconnect(void)
{
    // Each command acts, also several that came in one network step.
    while (state.pendingDisconnects > 0) {
        state.pendingDisconnects--;
        disconnZemto();
    }
}
