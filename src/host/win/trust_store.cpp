// The system's trusted roots on Windows: the certificates of the "ROOT"
// store, read through the CryptoAPI and handed to OpenSSL.  A Windows PC has
// no OpenSSL certificate files, so OpenSSL's own default paths find nothing
// there.
#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "host/host.h"

// Windows keeps the certificates it was told to distrust in a store of
// their own ("Untrusted Certificates"), which wins over ROOT.
static bool distrusted(HCERTSTORE disallowed, PCCERT_CONTEXT cert)
{
    if (disallowed == NULL)
        return false;
    PCCERT_CONTEXT found = CertFindCertificateInStore(disallowed, X509_ASN_ENCODING, 0,
                                                      CERT_FIND_EXISTING, cert, NULL);
    if (found == NULL)
        return false;
    CertFreeCertificateContext(found);
    return true;
}

bool hostLoadSystemTrust(void *sslCtx)
{
    X509_STORE *trusted = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(sslCtx));
    if (trusted == NULL)
        return false;
    // The current user's ROOT store, which Windows makes up of the user's
    // own roots and the machine's.
    HCERTSTORE root = CertOpenSystemStoreW(0, L"ROOT");
    if (root == NULL)
        return false;
    HCERTSTORE disallowed = CertOpenSystemStoreW(0, L"Disallowed");
    int added = 0;
    PCCERT_CONTEXT cert = NULL;
    while ((cert = CertEnumCertificatesInStore(root, cert)) != NULL) {
        if ((cert->dwCertEncodingType & X509_ASN_ENCODING) == 0 || distrusted(disallowed, cert))
            continue;
        const unsigned char *der = cert->pbCertEncoded;
        X509 *x = d2i_X509(NULL, &der, (long)cert->cbCertEncoded);
        // One certificate OpenSSL cannot read, or one the store already
        // holds, is no reason to drop the others.
        if (x == NULL)
            continue;
        if (X509_STORE_add_cert(trusted, x) == 1)
            added++;
        X509_free(x);
    }
    if (disallowed != NULL)
        CertCloseStore(disallowed, 0);
    CertCloseStore(root, 0);
    // What failed on the way stays out of the next reason line.
    ERR_clear_error();
    return added > 0;
}
