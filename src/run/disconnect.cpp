#include "run/disconnect.h"

#include <mosquitto.h>

#include "host/host.h"
#include "host/log.h"
#include "host/process_watch.h"
#include "messaging/messaging.h"
#include "messaging/own_announcement.h"
#include "messaging/program_state.h"
#include "messaging/topics.h"
#include "run/warning_box.h"

void disconnZemto(void)
{
    logPrintf("disconnZemto!\n");
    // Outside the client's callbacks the library writes a publication to
    // the socket at once, so both leave before the box blocks the loop.
    if (mqttPublish(ACTION_SUBTOPIC, PAYLOAD_DISCONN, true) == MOSQ_ERR_SUCCESS)
        ownAnnouncementSent();
    mqttPublish(LINK_SUBTOPIC, PAYLOAD_FALSE, false);
    // Our own "false" switches the watchdog off as the remote side's does;
    // its echo, which did so before, may be dropped by the broker.
    state.linkConnected = false;
    // The watched program keeps running until the person has read this;
    // where nobody can, it is ended at once.
    showBox("Zemto Disconnnect!", "Warning", true);
    if (!killProcess(state.exeName))
        state.killRefused = true;
    ownProcedureEnded();
}

void runPendingDisconnect(void)
{
    // Each command acts, also several that came in one network step, as
    // long as there is something to end (messaging/own_announcement.h).
    while (state.pendingDisconnects > 0) {
        state.pendingDisconnects--;
        if (disconnIsOtherInstance()) {
            logPrintf("mqtt: ignore disconn: nothing left to end since the last procedure\r\n");
            continue;
        }
        disconnZemto();
    }
}
