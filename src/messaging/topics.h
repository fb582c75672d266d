// The device's topic tree: kobrel/device/<deviceId>/<kind>.
#ifndef ZEMTO_TOPICS_H
#define ZEMTO_TOPICS_H

#include <stddef.h>

#define TOPIC_SIZE 256

#define ACTION_FILTER "kobrel/device/+/action"
#define LINK_FILTER "kobrel/device/+/link"

#define ACTION_SUBTOPIC "action"
#define LINK_SUBTOPIC "link"
#define PAYLOAD_DISCONN "disconn"
#define PAYLOAD_TRUE "true"
#define PAYLOAD_FALSE "false"

// The topic of a publication under the device's tree.
void formatDeviceTopic(char out[TOPIC_SIZE], const char *deviceId, const char *subTopic);
// The subscription filter that covers the device's whole tree.
void formatSubscriptionFilter(char out[TOPIC_SIZE], const char *deviceId);

#endif
