#include "run/watchdog.h"

#include <mosquitto.h>

#include "host/log.h"
#include "host/process_watch.h"
#include "messaging/messaging.h"
#include "run/connector.h"
#include "run/disconnect.h"
#include "run/program_state.h"

WatchdogVerdict linkWatchdog(void)
{
    if (!state.linkConnected)
        return WATCHDOG_IDLE;
    if (findProcess(state.exeName))
        return WATCHDOG_RUNNING;

    logPrintf("linkConnected but not findProcess\n");
    disconnZemto();
    presenceSayOffline();
    clientRelease();
    return WATCHDOG_END_RUN;
}
