// Connection attempts that never hold up the main loop.
//
// libmosquitto's blocking connect resolves the broker's name and tries each
// of its addresses in turn until one takes the TCP connection (a refused one
// is passed at once), then sends the CONNECT packet.  It runs on a thread of
// its own; meanwhile the main loop serves the watchdog and the keyboard and
// leaves the client alone: no network step, no publication, no destroy.
// The loop takes the client back once the attempt is collected.
#ifndef ZEMTO_CONNECTOR_H
#define ZEMTO_CONNECTOR_H

#include <stddef.h>

// connectAttemptPending() is declared with the messaging, which needs it.
#include "messaging/messaging.h"

#define KEEPALIVE_SECONDS 30
// How long one loop iteration waits for an attempt that still runs.
#define CONNECT_WAIT_MS 50

// The pause after a failed step or attempt before the next attempt.  With a
// longest pause set (state.reconnectMaxMs) it is the first of a back-off
// that doubles to that longest, each with a jitter of up to a quarter either
// way, and that starts again once a connection is accepted.
#define RECONNECT_PAUSE_MS 10

// Starts an attempt with the client: mosquitto_connect with the broker's
// host name as written when first is set, else mosquitto_reconnect.
void connectAttemptStart(bool first);
// Collects the attempt when it has finished, waiting up to waitMs for it:
// true with its result (a libmosquitto code) and the errno it left; false
// while it still runs.  Call only while an attempt is pending.
bool connectAttemptCollect(unsigned waitMs, int *result, int *error);

// The next pause of the back-off, jitter included, in ms; the one after it
// will be twice as long, up to state.reconnectMaxMs.
unsigned long long reconnectPauseNext(void);

// Hands the TLS context to the client, which keeps its own reference, and
// releases ours.  false (the reason logged) when it could not be attached:
// the caller then destroys the client, so that no set-up failure leaves one
// that would send the login in the clear.
bool clientAttachTls(struct mosquitto *mosq, void *tlsContext);

// Gives the client the login from the settings and wipes the password from
// the program state: the client keeps its own copy for every reconnection.
void clientSetLogin(struct mosquitto *mosq);

// Ends the client at the end of the run: destroys it, or, while an attempt
// still holds it (a look-up or a connect can take minutes), leaves it to
// that attempt.  state.mosq is NULL afterwards.
void clientRelease(void);

// After a failed network step or attempt: the "connection error!" line
// and, when the reason differs from the one reported last, a line with it.
void reportConnectionError(int rc, int error);
// The reason for a failed step or attempt as those lines give it: a reason
// noted, else a failed TLS handshake's, else the one for rc; control
// characters escaped, cut to fit out.  Takes the noted and TLS reasons.
void connectionErrorReason(int rc, int error, char *out, size_t size);
// A more specific reason for the next connection error than the client
// library's code gives (e.g. a TLS verification error from its log
// callback).  Used once; forgotten when a connection is accepted.  May be
// called from any thread (the log callback may run in the attempt's).
void noteConnectionReason(const char *reason);
// The reason reported for rc (and errno error) when nothing was noted.
void describeConnectionError(int rc, int error, char *out, size_t size);

#endif
