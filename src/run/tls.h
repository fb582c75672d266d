// TLS to the broker.
//
// The program makes the OpenSSL client context itself and hands it to the
// client library, on both builds: on Windows the trusted roots come from
// the system's certificate store, which only a context of our own can be
// given.  libmosquitto checks the broker's name only on contexts it makes,
// so the chain check, the name check and the minimum version are all set
// here.
#ifndef ZEMTO_TLS_H
#define ZEMTO_TLS_H

#include <stddef.h>

#include "run/settings.h"

struct mosquitto;

// Builds the client context for settings with tls on: the trusted CAs
// (cafile, else the system's store), the client certificate and key when
// given, verification of the broker's chain and of host as written, TLS 1.2
// at least.  Every file is read once, and what is read is what is checked.
// On failure writes one "settings: ..." line (never a secret) into error
// and returns NULL.
void *tlsCreateContext(const Settings *s, char *error, size_t errorSize);
void tlsFreeContext(void *ctx);

// Hands ctx to the client, which keeps its own reference.  On failure
// (a client library without TLS) writes one line into error and returns
// false: the caller must not connect.
bool tlsAttach(struct mosquitto *mosq, void *ctx, char *error, size_t errorSize);

// Why the latest TLS handshake failed, in words, e.g. "certificate verify
// failed: certificate has expired" or "the broker refused the handshake:
// certificate required"; taken once: false when no handshake has failed
// since the previous call.  Safe from any thread.
bool tlsTakeFailureReason(char *out, size_t size);

// For the network step, which waits on the client's socket: data that
// OpenSSL has already taken off the socket and decrypted wakes no wait, so
// it is read at once; and while the handshake is still under way, a socket
// ready for writing is the handshake's to use, which only the library's
// read call carries on.  Both false on a connection without TLS.
bool tlsReadPending(struct mosquitto *mosq);
bool tlsHandshakeRunning(struct mosquitto *mosq);

// The TLS library's own words for its version, e.g. "OpenSSL 3.0.15 3 Sep
// 2024", as the one the program runs with reports it; NULL in a build
// without TLS.
const char *tlsLibraryVersion(void);

#endif
