#include <mosquitto.h>
#include <string.h>

#include "host/log.h"
#include "host/text_escape.h"
#include "messaging/messaging.h"
#include "messaging/topics.h"
#include "run/connector.h"
#include "run/program_state.h"

int mqttPublish(const char *subTopic, const char *payload, bool retain)
{
    char topic[TOPIC_SIZE];
    formatDeviceTopic(topic, state.deviceId, subTopic);
    return mqttPublishTopic(topic, payload, retain);
}

int mqttPublishTopic(const char *topic, const char *payload, bool retain)
{
    return mqttPublishTopicMid(topic, payload, retain, NULL);
}

int mqttPublishTopicMid(const char *topic, const char *payload, bool retain, int *mid)
{
    int length = (int)strlen(payload);

    logPrintf("mqtt: publish %s (%d)%s\r\n", escapeControl(topic, strlen(topic)).c_str(),
              length, payload);
    // While a connection attempt holds the client there is no connection to
    // publish on, and the client is not ours to touch.
    if (connectAttemptPending())
        return MOSQ_ERR_NO_CONN;
    return mosquitto_publish(state.mosq, mid, topic, length, payload, 1, retain);
}
