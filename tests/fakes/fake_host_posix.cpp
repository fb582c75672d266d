// The part of the fake host layer that rests on OpenSSL: the system trust
// store.  A file of its own, so that the rest of the fake also builds for
// Windows (the host layer's tests under wine).  Files are opened by the real
// host layer (src/host/posix/open_file.cpp), so that the settings and
// certificate tests read what they wrote; who may read them is the fake's.
#include <openssl/ssl.h>

#include "fake_host.h"
#include "host/host.h"

bool hostLoadSystemTrust(void *sslCtx)
{
    if (fakeHost.systemTrustFails)
        return false;
    return SSL_CTX_set_default_verify_paths((SSL_CTX *)sslCtx) == 1;
}
