#include "run/check.h"

#include <errno.h>
#include <mosquitto.h>
#include <string.h>

#include "host/host.h"
#include "host/log.h"
#include "messaging/messaging.h"
#include "messaging/program_state.h"
#include "run/connector.h"
#include "run/exit_status.h"
#include "run/tls.h"

// MQTT's failure code in a subscription acknowledgement (3.1.1); MQTT 5's
// reason codes for a refusal are all above it.
#define SUBACK_FAILURE 0x80
// How long one step waits for the socket: the time limit is looked at
// between steps.
#define CHECK_STEP_WAIT_MS 50
// The DISCONNECT at the end: it is on its way at once on a good
// connection; the steps only see the library close it.
#define CHECK_GOODBYE_STEPS 20

// What the broker has answered so far.  Main thread only: the callbacks
// run inside the check's own network steps.
static bool subackSeen;
static int grantedQos;

// None of the run's callbacks: no presence, no commands.  The
// subscription is the one a run makes, on the same topics.
static void onCheckConnect(struct mosquitto *client, void *, int rc)
{
    state.connackSeen = true;
    state.lastConnack = rc;
    if (rc != 0)
        return;
    state.connectionAccepted = true;
    mosquitto_subscribe(client, NULL, state.mqttTopic, 0);
}

static void onCheckSubscribe(struct mosquitto *, void *, int, int qosCount, const int *granted)
{
    subackSeen = true;
    grantedQos = qosCount > 0 ? granted[0] : SUBACK_FAILURE;
}

static unsigned timeLeftMs(unsigned long long deadline)
{
    unsigned long long now = hostMonotonicMs();
    return now >= deadline ? 0 : (unsigned)(deadline - now);
}

static int checkFailed(const char *step, int rc, int error)
{
    char reason[sizeof state.lastReason];
    connectionErrorReason(rc, error, reason, sizeof reason);
    logPrintf("check: %s: failed: %s\n", step, reason);
    return rc;
}

static int checkTimedOut(const char *step)
{
    logPrintf("check: %s: no answer within %d s\n", step, CHECK_TIME_LIMIT_MS / 1000);
    return EXIT_CHECK_TIMED_OUT;
}

// Network steps until done() holds: 0 then, else the failed step's exit
// status (and its line written).
static int stepUntil(const char *step, bool (*done)(void), unsigned long long deadline)
{
    while (!done()) {
        if (timeLeftMs(deadline) == 0)
            return checkTimedOut(step);
        int rc = clientStep(CHECK_STEP_WAIT_MS);
        int error = errno;
        if (rc != MOSQ_ERR_SUCCESS)
            return checkFailed(step, rc, error);
    }
    return 0;
}

static bool loginAnswered(void)
{
    return state.connackSeen;
}

static bool subscriptionAnswered(void)
{
    return subackSeen;
}

// Everything after the client exists.  state.mosq is the check's client.
static int connectAndSubscribe(void)
{
    unsigned long long deadline = hostMonotonicMs() + CHECK_TIME_LIMIT_MS;
    // The same attempt as a run's first, on a thread of its own: a name
    // server or an address that does not answer holds it, not the check,
    // which gives up at its time limit.
    connectAttemptStart(true);
    int rc, error;
    if (!connectAttemptCollect(timeLeftMs(deadline), &rc, &error))
        return checkTimedOut("connect");
    // The library's connect call starts the TLS handshake once the TCP
    // connection is made, on a socket it has already made non-blocking:
    // whether the broker's certificate arrives inside that call or in a
    // later step is down to timing.  A TLS failure there is the login's
    // either way (the connection itself was made), so that the same broker
    // always gets the same lines.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_TLS)
        return checkFailed("connect", rc, error);
    logPrintf("check: connect: ok (%s port %d)\n", state.brokerHost, state.brokerPort);
    if (rc == MOSQ_ERR_TLS)
        return checkFailed("login", rc, error);

    rc = stepUntil("login", loginAnswered, deadline);
    if (rc)
        return rc;
    logPrintf("check: login: ok (user %s)\n", state.brokerUser);

    rc = stepUntil("subscribe", subscriptionAnswered, deadline);
    if (rc)
        return rc;
    if (grantedQos >= SUBACK_FAILURE) {
        logPrintf("check: subscribe %s: refused by the broker (%d)\n", state.mqttTopic, grantedQos);
        return EXIT_CHECK_SUBSCRIPTION_REFUSED;
    }
    logPrintf("check: subscribe %s: ok (QoS %d)\n", state.mqttTopic, grantedQos);

    // An orderly goodbye: the broker logs a client that left, not one
    // whose connection broke.
    mosquitto_disconnect(state.mosq);
    for (int i = 0; i < CHECK_GOODBYE_STEPS && mosquitto_socket(state.mosq) >= 0; i++)
        if (clientStep(CHECK_STEP_WAIT_MS) != MOSQ_ERR_SUCCESS)
            break;
    return 0;
}

int checkBroker(const char *clientId, void *tlsContext)
{
    // No will: the check must not announce anything, not even by dying.
    struct mosquitto *mosq = mosquitto_new(clientId, true, NULL);
    if (!mosq) {
        tlsFreeContext(tlsContext);
        logPrintf("error mosquitto_new!\n");
        return EXIT_NO_CLIENT;
    }
    if (tlsContext && !clientAttachTls(mosq, tlsContext)) {
        mosquitto_destroy(mosq);
        return EXIT_SETTINGS;
    }
    mosquitto_connect_callback_set(mosq, onCheckConnect);
    mosquitto_subscribe_callback_set(mosq, onCheckSubscribe);
    clientSetLogin(mosq);
    logPrintf("check: client id %s\n", clientId);

    state.mosq = mosq;
    int status = connectAndSubscribe();
    clientRelease();
    return status;
}
