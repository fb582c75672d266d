#include "run/connector.h"

#include <errno.h>
#include <mosquitto.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "host/host.h"
#include "host/lock.h"
#include "host/log.h"
#include "host/text_escape.h"
#include "messaging/program_state.h"
#include "run/tls.h"

// One attempt.  The main thread fills it before the thread starts and reads
// result and error only after it has seen done set: that release/acquire
// pair hands the client (and everything the library wrote into it) back.
struct ConnectAttempt {
    struct mosquitto *client;
    bool first;
    int result;
    int error;
    std::atomic<bool> done;
};

// One at a time: the next starts only once this one is collected, or never
// when it is abandoned at the end of the run.
static ConnectAttempt theAttempt;

// On the attempt's own thread.  Of the program state it reads only
// brokerHost and brokerPort, set once before the first attempt starts.
static void runAttempt(void *arg)
{
    ConnectAttempt *attempt = (ConnectAttempt *)arg;
    int rc = attempt->first ? mosquitto_connect(attempt->client, state.brokerHost, state.brokerPort,
                                                KEEPALIVE_SECONDS)
                            : mosquitto_reconnect(attempt->client);
    attempt->error = errno;
    attempt->result = rc;
    attempt->done.store(true, std::memory_order_release);
}

void connectAttemptStart(bool first)
{
    ConnectAttempt *attempt = &theAttempt;
    attempt->client = state.mosq;
    attempt->first = first;
    attempt->done.store(false, std::memory_order_relaxed);
    state.connectAttempt = attempt;
    // A CONNACK seen belongs to the connection this attempt replaces.
    state.connackSeen = false;
    int error = 0;
    if (!hostStartThread(runAttempt, attempt, &error)) {
        // Reported as a failed attempt; the next one is tried as usual.
        attempt->result = MOSQ_ERR_ERRNO;
        attempt->error = error;
        attempt->done.store(true, std::memory_order_release);
    }
}

bool connectAttemptPending(void)
{
    return state.connectAttempt != NULL;
}

bool connectAttemptCollect(unsigned waitMs, int *result, int *error)
{
    ConnectAttempt *attempt = state.connectAttempt;
    // In pauses that double from 1 ms: an attempt to a broker near by is
    // over within a millisecond or two, and one wait of the whole time
    // would add it to every connection; a long one costs a few wake-ups
    // per wait.
    unsigned waited = 0;
    for (unsigned pause = 1; !attempt->done.load(std::memory_order_acquire); pause *= 2) {
        if (waited >= waitMs)
            return false;
        if (pause > waitMs - waited)
            pause = waitMs - waited;
        hostSleepMs(pause);
        waited += pause;
    }
    *result = attempt->result;
    *error = attempt->error;
    state.connectAttempt = NULL;
    return true;
}

unsigned long long reconnectPauseNext(void)
{
    // A fleet whose broker comes back must not knock again all at once.
    // Each PC's own sequence (xorshift32), from a seed of the system's.
    static unsigned jitter;
    if (jitter == 0)
        jitter = (hostRandom() ^ (unsigned)hostMonotonicMs()) | 1;
    jitter ^= jitter << 13;
    jitter ^= jitter >> 17;
    jitter ^= jitter << 5;
    unsigned long long pause = state.reconnectPauseMs ? state.reconnectPauseMs : RECONNECT_PAUSE_MS;
    if (pause > state.reconnectMaxMs)
        pause = state.reconnectMaxMs;
    state.reconnectPauseMs = pause * 2 > state.reconnectMaxMs ? state.reconnectMaxMs : pause * 2;
    unsigned long long spread = pause / 4;
    return pause - spread + jitter % (2 * spread + 1);
}

void clientRelease(void)
{
    if (state.connectAttempt) {
        int result, error;
        if (!connectAttemptCollect(0, &result, &error)) {
            // The process ends soon; the attempt keeps the client (and stays
            // reachable through state.connectAttempt) until then.
            state.clientAbandoned = true;
            state.mosq = NULL;
            return;
        }
    }
    mosquitto_destroy(state.mosq);
    state.mosq = NULL;
}

// Set by the library's log callback on the attempt's thread, taken on the
// main thread.
static HostLock notedLock = HOST_LOCK_INIT;
static char noted[sizeof state.lastReason];

void noteConnectionReason(const char *reason)
{
    hostLock(&notedLock);
    snprintf(noted, sizeof noted, "%s", reason ? reason : "");
    hostUnlock(&notedLock);
}

static void takeNotedReason(char *out, size_t size)
{
    hostLock(&notedLock);
    snprintf(out, size, "%s", noted);
    noted[0] = 0;
    hostUnlock(&notedLock);
}

void connectorOnAccepted(void)
{
    state.lastReason[0] = 0;
    noteConnectionReason(NULL);
    state.reconnectPauseMs = 0;
}

void describeConnectionError(int rc, int error, char *out, size_t size)
{
    char text[256];
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        hostErrorText(error, false, text, sizeof text);
        snprintf(out, size, "%s", text);
        return;
    case MOSQ_ERR_EAI:
        hostErrorText(error, true, text, sizeof text);
        snprintf(out, size, "cannot look up %s: %s", state.brokerHost, text);
        return;
    case MOSQ_ERR_CONN_REFUSED:
        if (state.connackSeen && state.lastConnack != 0) {
            snprintf(out, size, "%s", mosquitto_connack_string(state.lastConnack));
            return;
        }
        break;
    case MOSQ_ERR_KEEPALIVE:
        // The library's text for this code is "Unknown error."
        snprintf(out, size, "%s",
                 state.connackSeen ? "the broker did not answer within the keep-alive"
                                   : "the broker did not answer the connection request within the "
                                     "keep-alive");
        return;
    default:
        break;
    }
    snprintf(out, size, "%s", mosquitto_strerror(rc));
}

void connectionErrorReason(int rc, int error, char *out, size_t size)
{
    char reason[sizeof state.lastReason];
    takeNotedReason(reason, sizeof reason);
    // A failed TLS handshake says more than the library's code for it.
    if (!reason[0] && !tlsTakeFailureReason(reason, sizeof reason))
        describeConnectionError(rc, error, reason, sizeof reason);
    // A TLS reason may carry text of the broker's certificate.
    char shown[ESCAPED_SIZE_MAX(sizeof reason)];
    size_t n = escapeControlInto(shown, reason, strlen(reason));
    if (n >= size)
        n = size - 1;
    memcpy(out, shown, n);
    out[n] = 0;
}

void reportConnectionError(int rc, int error)
{
    logPrintf("connection error!\n");
    char shown[sizeof state.lastReason];
    connectionErrorReason(rc, error, shown, sizeof shown);
    if (strcmp(shown, state.lastReason) == 0)
        return;
    memcpy(state.lastReason, shown, strlen(shown) + 1);
    logPrintf("connection error: %s\n", state.lastReason);
}

bool clientAttachTls(struct mosquitto *mosq, void *tlsContext)
{
    char error[512];
    bool ok = tlsAttach(mosq, tlsContext, error, sizeof error);
    if (!ok)
        logPrintf("%s", error);
    tlsFreeContext(tlsContext);
    return ok;
}

void clientSetLogin(struct mosquitto *mosq)
{
    mosquitto_username_pw_set(mosq, state.brokerUser,
                              state.brokerPassword[0] ? state.brokerPassword : NULL);
    hostWipe(state.brokerPassword, sizeof state.brokerPassword);
}
