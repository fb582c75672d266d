// The parts of the fake host layer that rest on OpenSSL and POSIX: the
// system trust store and the environment.  A file of their own, so that
// the rest of the fake also builds for Windows (the host layer's tests
// under wine).  Files are opened by the real
// host layer (src/host/posix/open_file.cpp), so that the settings and
// certificate tests read what they wrote; who may read them is the fake's.
#include <openssl/ssl.h>
#include <stdlib.h>

#include "fake_host.h"
#include "host/host.h"

// The test process's own environment is the program's.
void hostForgetEnv(const char *name) { unsetenv(name); }

bool hostLoadSystemTrust(void *sslCtx)
{
    if (fakeHost.systemTrustFails)
        return false;
    return SSL_CTX_set_default_verify_paths((SSL_CTX *)sslCtx) == 1;
}
