// The fake host layer's system trust store: OpenSSL's default paths, as on
// POSIX, unless the test makes it fail.  A file of its own, so that the fake
// host layer also builds where no OpenSSL is at hand (the Windows tests of
// the host layer).
#include <openssl/ssl.h>

#include "fake_host.h"
#include "host/host.h"

bool hostLoadSystemTrust(void *sslCtx)
{
    if (fakeHost.systemTrustFails)
        return false;
    return SSL_CTX_set_default_verify_paths((SSL_CTX *)sslCtx) == 1;
}
