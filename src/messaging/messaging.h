// Publishing to the device's tree and the client's four callbacks.
#ifndef ZEMTO_MESSAGING_H
#define ZEMTO_MESSAGING_H

struct mosquitto;
struct mosquitto_message;

// Publishes payload to kobrel/device/<deviceId>/<subTopic> at QoS 1 and logs
// it.  Returns the client library's result; callers may ignore it.
int mqttPublish(const char *subTopic, const char *payload, bool retain);

void onConnect(struct mosquitto *client, void *userdata, int rc);
void onDisconnect(struct mosquitto *client, void *userdata, int rc);
void onSubscribe(struct mosquitto *client, void *userdata, int mid, int qosCount,
                 const int *grantedQos);
void onMessage(struct mosquitto *client, void *userdata,
               const struct mosquitto_message *message);

// A step of the main loop after each network step (stepResult is its
// result): while the broker refuses the device subscription, asks for it
// again every few seconds.
void retrySubscription(int stepResult);

#endif
