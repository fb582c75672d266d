// The parts of the fake host layer that rest on OpenSSL and POSIX: the
// system trust store and the environment.  A file of their own, so that
// the rest of the fake also builds for Windows (the host layer's tests
// under wine).  Files are opened by the real
// host layer (src/host/posix/open_file.cpp), so that the settings and
// certificate tests read what they wrote; who may read them is the fake's.
#include <openssl/ssl.h>
#include <openssl/x509.h>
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

// The Windows layer's decision over the fake's answer, on a started thread.
static void fakeChainCheck(void *ctx)
{
    if (systemChainTrusted(fakeHost.systemChain)) {
        const unsigned char *der = (const unsigned char *)fakeHost.systemRoot.data();
        X509 *root = d2i_X509(NULL, &der, (long)fakeHost.systemRoot.size());
        if (root)
            X509_STORE_add_cert(SSL_CTX_get_cert_store((SSL_CTX *)ctx), root);
        X509_free(root);
    }
    SSL_CTX_free((SSL_CTX *)ctx);
    fakeHost.chainCheckRunning = false;
}

bool hostCheckChainLater(void *sslCtx, const unsigned char *const *certs, const int *lengths,
                         int count, const char *name)
{
    if (fakeHost.chainCheckRunning)
        return false;
    std::vector<std::string> asked{name};
    for (int i = 0; i < count; i++)
        asked.push_back(std::string((const char *)certs[i], (size_t)lengths[i]));
    fakeHost.chainChecks.push_back(asked);
    SSL_CTX_up_ref((SSL_CTX *)sslCtx);
    fakeHost.chainCheckRunning = true;
    int error = 0;
    if (!hostStartThread(fakeChainCheck, sslCtx, &error)) {
        fakeHost.chainCheckRunning = false;
        SSL_CTX_free((SSL_CTX *)sslCtx);
        return false;
    }
    return true;
}
