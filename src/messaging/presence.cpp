#include <mosquitto.h>
#include <string.h>

#include "host/log.h"
#include "messaging/messaging.h"
#include "messaging/program_state.h"

#define PAYLOAD_ONLINE "online"
#define PAYLOAD_OFFLINE "offline"
// Steps of at most this many milliseconds after the DISCONNECT, while its
// bytes (and the "offline" before it) are still on their way out.
#define GOODBYE_STEP_MS 100
#define GOODBYE_STEPS 10

void presenceRegisterWill(struct mosquitto *mosq)
{
    if (!state.statusTopic[0])
        return;
    int rc = mosquitto_will_set(mosq, state.statusTopic, (int)strlen(PAYLOAD_OFFLINE),
                                PAYLOAD_OFFLINE, 1, true);
    if (rc != MOSQ_ERR_SUCCESS)
        logPrintf("mqtt: last will not set: %s\n", mosquitto_strerror(rc));
}

void presenceAfterStep(void)
{
    if (!state.statusOnlineDue || connectAttemptPending())
        return;
    state.statusOnlineDue = false;
    // Due from a connection that has gone down since: the next accepted one
    // makes it due again.
    if (!state.connectionAccepted)
        return;
    mqttPublishOnTopic(state.statusTopic, PAYLOAD_ONLINE, true);
}

void presenceSayOffline(void)
{
    if (!state.statusTopic[0] || !state.mosq || connectAttemptPending() ||
        !state.connectionAccepted)
        return;
    int rc = mqttPublishOnTopic(state.statusTopic, PAYLOAD_OFFLINE, true);
    // The DISCONNECT waits for the acknowledgement: a broker whose
    // acknowledgement finds the connection closed may take that for a
    // failure and send the will after all (mosquitto 2.0 does).
    if (rc == MOSQ_ERR_SUCCESS)
        mqttWaitAcknowledged(GOODBYE_STEPS, GOODBYE_STEP_MS);
    if (!state.connectionAccepted)
        return;
    // Outside a callback it is written to the socket at once when it takes
    // it; the steps write what it did not take.  The library closes the
    // connection once the DISCONNECT is out.
    mosquitto_disconnect(state.mosq);
    for (int i = 0; i < GOODBYE_STEPS && mosquitto_socket(state.mosq) != -1; i++)
        if (clientStep(GOODBYE_STEP_MS) != MOSQ_ERR_SUCCESS)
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
