#include <mosquitto.h>
#include <string.h>

#include "host/log.h"
#include "host/text_escape.h"
#include "messaging/messaging.h"
#include "messaging/program_state.h"
#include "messaging/topics.h"

// Steps of at most this many milliseconds at the end of the run, while the
// broker has not acknowledged what the client was handed: five seconds at
// most, far more than a broker that answers at all needs.
#define END_STEP_MS 100
#define END_STEPS 50

int mqttPublish(const char *subTopic, const char *payload, bool retain)
{
    char topic[TOPIC_SIZE];
    formatDeviceTopic(topic, state.deviceId, subTopic);
    return mqttPublishOnTopic(topic, payload, retain);
}

int mqttPublishOnTopic(const char *topic, const char *payload, bool retain)
{
    int length = (int)strlen(payload);

    // Every topic the program publishes on fits TOPIC_SIZE.
    size_t topicLength = strnlen(topic, TOPIC_SIZE - 1);
    char shown[ESCAPED_SIZE_MAX(TOPIC_SIZE - 1) + 1];
    shown[escapeControlInto(shown, topic, topicLength)] = 0;
    logPrintf("mqtt: publish %s (%d)%s\r\n", shown, length, payload);
    // While a connection attempt holds the client there is no connection to
    // publish on, and the client is not ours to touch.
    if (connectAttemptPending())
        return MOSQ_ERR_NO_CONN;
    int mid = 0;
    int rc = mosquitto_publish(state.mosq, &mid, topic, length, payload, 1, retain);
    if (rc == MOSQ_ERR_SUCCESS)
        state.unacknowledgedMid = mid;
    return rc;
}

// Only the last publication's acknowledgement is awaited: the broker takes
// a connection's packets in their order (and the library sends them again
// in it after a reconnection), so that it stands for every one before it.
void onPublish(struct mosquitto *client, void *userdata, int mid)
{
    (void)client;
    (void)userdata;
    if (mid == state.unacknowledgedMid)
        state.unacknowledgedMid = 0;
}

bool mqttWaitAcknowledged(int steps, unsigned stepMs)
{
    for (int i = 0; i < steps && state.unacknowledgedMid && state.connectionAccepted; i++)
        if (clientStep(stepMs) != MOSQ_ERR_SUCCESS)
            break;
    return state.unacknowledgedMid == 0;
}

void mqttFinishPublications(void)
{
    if (!state.mosq || connectAttemptPending() || !state.connectionAccepted ||
        !state.unacknowledgedMid)
        return;
    // The run is over: what comes in from here on is neither acted on nor
    // logged, so that the run's last lines stay those of its end.
    mosquitto_message_callback_set(state.mosq, NULL);
    mqttWaitAcknowledged(END_STEPS, END_STEP_MS);
}
