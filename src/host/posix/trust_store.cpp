// The system's trusted roots: OpenSSL's default paths, which Debian's
// ca-certificates fills (and SSL_CERT_FILE / SSL_CERT_DIR may point
// elsewhere, as for every OpenSSL program).
#include <openssl/ssl.h>

#include "host/host.h"

bool hostLoadSystemTrust(void *sslCtx)
{
    return SSL_CTX_set_default_verify_paths((SSL_CTX *)sslCtx) == 1;
}

bool hostCheckChainLater(void *, const unsigned char *const *, const int *, int, const char *)
{
    // OpenSSL reads the same files the system's other programs trust: there
    // is no second opinion to ask.
    return false;
}
