#include "run/disconnect.h"

#include <mosquitto.h>

#include "host/host.h"
#include "host/log.h"
#include "host/process_watch.h"
#include "messaging/messaging.h"
#include "messaging/topics.h"
#include "run/program_state.h"

void disconnZemto(void)
{
    logPrintf("disconnZemto!\n");
    if (mqttPublish(ACTION_SUBTOPIC, PAYLOAD_DISCONN, true) == MOSQ_ERR_SUCCESS)
        state.pendingOwnActions++;
    mqttPublish(LINK_SUBTOPIC, PAYLOAD_FALSE, false);
    // The watched program keeps running until the person has read this.
    hostMessageBox("Zemto Disconnnect!", "Warning", true);
    if (!killProcess(state.exeName))
        state.killRefused = true;
}
