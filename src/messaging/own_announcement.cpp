#include "messaging/own_announcement.h"

#include "host/host.h"
#include "host/process_watch.h"
#include "messaging/program_state.h"

static bool windowOpen(void)
{
    return state.ownEchoUntilMs != 0 && hostMonotonicMs() <= state.ownEchoUntilMs;
}

void ownAnnouncementSent(void)
{
    state.pendingOwnActions++;
}

void ownProcedureEnded(void)
{
    state.ownEchoUntilMs = hostMonotonicMs() + OWN_ECHO_WAIT_MS;
}

void ownAnnouncementsForgotten(void)
{
    state.pendingOwnActions = 0;
}

bool disconnIsOwnEcho(void)
{
    if (state.pendingOwnActions <= 0)
        return false;
    if (!windowOpen()) {
        state.pendingOwnActions = 0;
        return false;
    }
    state.pendingOwnActions--;
    return true;
}

bool disconnIsOtherInstance(void)
{
    return windowOpen() && !findProcessLeftToEnd(state.exeName);
}
