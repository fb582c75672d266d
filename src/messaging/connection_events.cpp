#include <mosquitto.h>

#include "host/host.h"
#include "host/log.h"
#include "messaging/messaging.h"
#include "messaging/own_announcement.h"
#include "messaging/program_state.h"

// MQTT's failure code in a subscription acknowledgement (3.1.1); MQTT 5's
// reason codes for a refusal are all above it.
#define SUBACK_FAILURE 0x80
#define SUBSCRIBE_RETRY_MS 5000

void onConnect(struct mosquitto *client, void *userdata, int rc)
{
    (void)userdata;
    logPrintf("mqtt: connect, rc=%d\n", rc);
    state.connackSeen = true;
    state.lastConnack = rc;
    if (rc == 0) {
        state.connectionAccepted = true;
        connectorOnAccepted();
        // Published by the main loop right after this step: nothing is
        // written to the socket from inside a callback.
        if (state.statusTopic[0])
            state.statusOnlineDue = true;
    }
    ownAnnouncementsForgotten();
    state.subscriptionRefused = false;
    // The session is clean, so the broker forgot the subscription: make it
    // again on every connection.
    mosquitto_subscribe(client, NULL, state.mqttTopic, 0);
}

void onDisconnect(struct mosquitto *client, void *userdata, int rc)
{
    (void)client;
    (void)userdata;
    // Only a connection that the broker accepted can go down; an attempt
    // that never came up is reported by the "connection error!" lines.
    if (!state.connectionAccepted)
        return;
    state.connectionAccepted = false;
    logPrintf("mqtt: disconnect (rc: %d)\r\n", rc);
    // The next connection subscribes afresh.
    state.subscriptionRefused = false;
}

void onSubscribe(struct mosquitto *client, void *userdata, int mid, int qosCount,
                 const int *grantedQos)
{
    (void)client;
    (void)userdata;
    if (qosCount < 1) {
        logPrintf("mqtt: subscribed (mid: %d): none\r\n", mid);
        return;
    }
    logPrintf("mqtt: subscribed (mid: %d): %d\r\n", mid, grantedQos[0]);
    for (int i = 1; i < qosCount; i++)
        logPrintf(" %d", grantedQos[i]);

    // A refusal (a broker's access rules) would leave the run deaf to every
    // command while it goes on as if it heard them.
    if (grantedQos[0] >= SUBACK_FAILURE) {
        logPrintf("mqtt: subscription refused by the broker, asking again in %d s\r\n",
                  SUBSCRIBE_RETRY_MS / 1000);
        state.subscriptionRefused = true;
        state.subscribeRetryAtMs = hostMonotonicMs() + SUBSCRIBE_RETRY_MS;
    } else {
        state.subscriptionRefused = false;
    }
}

void retrySubscription(int stepResult)
{
    if (!state.subscriptionRefused)
        return;
    // The client is the connection attempt's until the loop collects it.
    if (connectAttemptPending())
        return;
    if (stepResult != MOSQ_ERR_SUCCESS) {
        // The connection is being made again, and its connect callback
        // subscribes; the client is not ours to use meanwhile.
        state.subscriptionRefused = false;
        return;
    }
    unsigned long long now = hostMonotonicMs();
    if (now < state.subscribeRetryAtMs)
        return;
    // Asked again until granted: a lost acknowledgement must not stop it.
    state.subscribeRetryAtMs = now + SUBSCRIBE_RETRY_MS;
    mosquitto_subscribe(state.mosq, NULL, state.mqttTopic, 0);
}
