#include "messaging/topics.h"

#include <stdio.h>

void formatDeviceTopic(char out[TOPIC_SIZE], const char *deviceId, const char *subTopic)
{
    snprintf(out, TOPIC_SIZE, "kobrel/device/%s/%s", deviceId, subTopic);
}

void formatSubscriptionFilter(char out[TOPIC_SIZE], const char *deviceId)
{
    snprintf(out, TOPIC_SIZE, "kobrel/device/%s/+", deviceId);
}
