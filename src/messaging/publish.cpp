#include <mosquitto.h>
#include <string.h>

#include "host/log.h"
#include "host/text_escape.h"
#include "messaging/messaging.h"
#include "messaging/program_state.h"
#include "messaging/topics.h"

int mqttPublish(const char *subTopic, const char *payload, bool retain)
{
    char topic[TOPIC_SIZE];
    formatDeviceTopic(topic, state.deviceId, subTopic);
    return mqttPublishOnTopic(topic, payload, retain, NULL);
}

int mqttPublishOnTopic(const char *topic, const char *payload, bool retain, int *mid)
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
    return mosquitto_publish(state.mosq, mid, topic, length, payload, 1, retain);
}
