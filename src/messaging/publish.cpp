#include <mosquitto.h>
#include <string.h>

#include "host/log.h"
#include "host/text_escape.h"
#include "messaging/messaging.h"
#include "messaging/topics.h"
#include "run/program_state.h"

int mqttPublish(const char *subTopic, const char *payload, bool retain)
{
    char topic[TOPIC_SIZE];
    formatDeviceTopic(topic, state.deviceId, subTopic);
    int length = (int)strlen(payload);

    logPrintf("mqtt: publish %s (%d)%s\r\n", escapeControl(topic, strlen(topic)).c_str(),
              length, payload);
    return mosquitto_publish(state.mosq, NULL, topic, length, payload, 1, retain);
}
