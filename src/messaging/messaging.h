// Publishing to the device's tree and the client's callbacks.
#ifndef ZEMTO_MESSAGING_H
#define ZEMTO_MESSAGING_H

#include <stddef.h>

struct mosquitto;
struct mosquitto_message;

// Publishes payload to kobrel/device/<deviceId>/<subTopic> at QoS 1 and logs
// it.  Returns the client library's result; callers may ignore it.
int mqttPublish(const char *subTopic, const char *payload, bool retain);
// The same on a topic given whole (the status topic, outside the device's
// tree).
int mqttPublishOnTopic(const char *topic, const char *payload, bool retain);
// Network steps, at most steps of them of at most stepMs each, until the
// broker has acknowledged every publication handed to the client or the
// connection is gone.  True when all are acknowledged.
bool mqttWaitAcknowledged(int steps, unsigned stepMs);
// At the end of the run, before the goodbye and the client's end: the
// same for some five seconds at most, taking no more messages meanwhile.
// A client destroyed, or a process ended, right after publishing would
// close the connection before the broker has read what is on its way, and
// lose it; a broker that does not answer cannot hold the end for longer.
void mqttFinishPublications(void);

void onConnect(struct mosquitto *client, void *userdata, int rc);
void onDisconnect(struct mosquitto *client, void *userdata, int rc);
void onSubscribe(struct mosquitto *client, void *userdata, int mid, int qosCount,
                 const int *grantedQos);
void onMessage(struct mosquitto *client, void *userdata,
               const struct mosquitto_message *message);
// The broker has acknowledged a publication.
void onPublish(struct mosquitto *client, void *userdata, int mid);

// A step of the main loop after each network step (stepResult is its
// result): while the broker refuses the device subscription, asks for it
// again every few seconds.
void retrySubscription(int stepResult);

// Presence on state.statusTopic (nothing while it is empty).  After the
// will, these run in the main loop, outside the client's callbacks, and
// leave the client alone while a connection attempt holds it.
//
// With the client, before its first connection: the will "offline",
// retained, which it keeps for every reconnection.
void presenceRegisterWill(struct mosquitto *mosq);
// Right after each network step: "online", retained, when one is due.
void presenceAfterStep(void);
// On an orderly end of the run, before the client is destroyed: "offline",
// retained, then an MQTT DISCONNECT so that the broker drops the will, and
// network steps (about a second at most) until the connection is closed.
void presenceSayOffline(void);
// For onMessage: a message on the status topic.  Never a command and never
// a link report; a live "offline" while connected (an earlier run's will
// arriving late) is answered with "online".
void presenceMessage(const char *text, size_t length, bool retained);

// ---- provided by the run layer ------------------------------------------
// The connection is the run's (run/connector.cpp, run/main_loop.cpp); the
// callbacks, which carry no user data, reach what they need of it here.

// True from the start of a connection attempt until the main loop has
// collected it: the client is the attempt's then and must not be touched.
bool connectAttemptPending(void);
// The broker has accepted the connection: the reason for the next failure
// is reported whatever it is (one noted on the way here was not one of a
// failure), and the next failure waits the shortest pause again.
void connectorOnAccepted(void);
// One network step of the client that waits at most waitMs for the socket
// (or the watched program), serving the console's control events meanwhile;
// the client's callbacks run inside it.  Returns the client library's
// result (MOSQ_ERR_NO_CONN without a connection), errno as it left it.
int clientStep(unsigned waitMs);

#endif
