#include <mosquitto.h>
#include <string.h>

#include "messaging/messaging.h"
#include "run/connector.h"
#include "run/program_state.h"

#define PAYLOAD_ONLINE "online"
#define PAYLOAD_OFFLINE "offline"
// Steps of at most this many milliseconds after the DISCONNECT, while its
// bytes (and the "offline" before it) are still on their way out.
#define GOODBYE_STEP_MS 100
#define GOODBYE_STEPS 10

void presenceAfterStep(void)
{
    if (!state.statusOnlineDue || connectAttemptPending())
        return;
    state.statusOnlineDue = false;
    // Due from a connection that has gone down since: the next accepted one
    // makes it due again.
    if (!state.connectionAccepted)
        return;
    mqttPublishTopic(state.statusTopic, PAYLOAD_ONLINE, true);
}

void presenceSayOffline(void)
{
    if (!state.statusTopic[0] || !state.mosq || connectAttemptPending() ||
        !state.connectionAccepted)
        return;
    mqttPublishTopic(state.statusTopic, PAYLOAD_OFFLINE, true);
    // Outside a callback both are written to the socket at once when it
    // takes them; the steps write what it did not take.  The library
    // closes the connection once the DISCONNECT is out.
    mosquitto_disconnect(state.mosq);
    for (int i = 0; i < GOODBYE_STEPS && mosquitto_socket(state.mosq) != -1; i++)
        if (mosquitto_loop(state.mosq, GOODBYE_STEP_MS, 1) != MOSQ_ERR_SUCCESS)
            break;
}

void presenceMessage(const char *text, size_t length, bool retained)
{
    // A retained one was there before this connection's "online", which
    // replaces it.
    if (retained || !state.connectionAccepted)
        return;
    if (length == strlen(PAYLOAD_OFFLINE) && memcmp(text, PAYLOAD_OFFLINE, length) == 0)
        state.statusOnlineDue = true;
}
