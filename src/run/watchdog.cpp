#include "run/watchdog.h"

#include <mosquitto.h>

#include "host/log.h"
#include "host/process_watch.h"
#include "messaging/messaging.h"
#include "messaging/program_state.h"
#include "run/connector.h"
#include "run/disconnect.h"

WatchdogVerdict linkWatchdog(void)
{
    if (!state.linkConnected)
        return WATCHDOG_KEYBOARD_READ;
    if (findProcess(state.exeName))
        return WATCHDOG_KEYBOARD_NOT_READ;

    logPrintf("linkConnected but not findProcess\n");
    disconnZemto();
    mqttFinishPublications();
    presenceSayOffline();
    clientRelease();
    return WATCHDOG_END_RUN;
}
