// TLS for a build whose client library and OpenSSL come without it: tls = on
// is then a settings error, so that the login is never sent in the clear
// for want of the library.
#include "run/tls.h"

#include <stdio.h>

void *tlsCreateContext(const Settings *, char *error, size_t errorSize)
{
    snprintf(error, errorSize, "settings: tls = on, but this build of the program has no TLS\n");
    return NULL;
}

void tlsFreeContext(void *) {}

bool tlsAttach(struct mosquitto *, void *, char *error, size_t errorSize)
{
    snprintf(error, errorSize, "settings: this build of the program has no TLS\n");
    return false;
}

bool tlsTakeFailureReason(char *, size_t)
{
    return false;
}

bool tlsReadPending(struct mosquitto *)
{
    return false;
}

bool tlsHandshakeRunning(struct mosquitto *)
{
    return false;
}

const char *tlsLibraryVersion(void)
{
    return NULL;
}
