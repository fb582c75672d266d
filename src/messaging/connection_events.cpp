#include <mosquitto.h>

#include "host/log.h"
#include "messaging/messaging.h"
#include "run/connector.h"
#include "run/program_state.h"

void onConnect(struct mosquitto *client, void *userdata, int rc)
{
    (void)userdata;
    logPrintf("mqtt: connect, rc=%d\n", rc);
    state.connackSeen = true;
    state.lastConnack = rc;
    if (rc == 0) {
        state.connectionAccepted = true;
        // Reported again after the next failure, whatever it is; a reason
        // noted on the way here was not one of a failure.
        state.lastReason[0] = 0;
        noteConnectionReason(NULL);
    }
    // A new connection: echoes of announcements made on the old one will
    // not come back any more.
    state.pendingOwnActions = 0;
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
}
