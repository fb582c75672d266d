// The system's trusted roots on Windows.  A PC has no OpenSSL certificate
// files, so OpenSSL's compiled-in default paths find nothing there: the
// reader of the Windows "ROOT" store (CryptoAPI, each certificate handed to
// the context's X509_STORE) belongs here.  Until then no root is added, and
// the program asks for a cafile instead of trusting nothing in silence.
#include "host/host.h"

bool hostLoadSystemTrust(void *sslCtx)
{
    (void)sslCtx;
    return false;
}
