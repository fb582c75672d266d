// The system's trusted roots on Windows: the certificates of the "ROOT"
// store, read through the CryptoAPI and handed to OpenSSL.  A Windows PC has
// no OpenSSL certificate files, so OpenSSL's own default paths find nothing
// there.
#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "host/chain_verdict.h"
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

// ---- the system's own check of a chain OpenSSL could not place ------------

// Windows keeps only part of its trusted roots on disk and fetches the
// others (Automatic Root Update) as the CryptoAPI builds a chain that needs
// one; the ROOT store read at start never has them.  So when OpenSSL finds
// no issuer, the CryptoAPI builds and checks the same chain, which may take
// seconds on the network: on a thread of its own, never in the handshake.

// A broker's chain is a handful of certificates; more is no chain to help.
#define CHECK_CERTS_MAX 10
#define CHECK_CERT_BYTES_MAX 65536
#define CHECK_NAME_MAX 1024
// The same chain refused, it is not checked again for this long: attempts
// come every few milliseconds.
#define REFUSED_RECHECK_MS 5000

struct ChainCheck {
    SSL_CTX *ctx;  // a reference of its own
    wchar_t name[CHECK_NAME_MAX];
    int count;
    unsigned char *certs[CHECK_CERTS_MAX];
    int lengths[CHECK_CERTS_MAX];
};

// Set by the caller as it starts a check, cleared by the check as it ends:
// the one check under way owns what follows.
static std::atomic<bool> checkRunning{false};
// The server certificate of the chain refused last, and when.
static unsigned char *refusedCert;
static int refusedLength;
static ULONGLONG refusedAtMs;

static void freeCheck(ChainCheck *job)
{
    for (int i = 0; i < job->count; i++)
        free(job->certs[i]);
    SSL_CTX_free(job->ctx);
    free(job);
}

// Builds the chain of the server certificate (the rest of what the server
// sent beside it) with an engine made for this check, which reads the
// stores as they are now, and checks it for a TLS server of that name.
// The root of a chain it trusts, else NULL.
static X509 *systemTrustedRoot(ChainCheck *job)
{
    HCERTSTORE sent = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, NULL);
    if (sent == NULL)
        return NULL;
    PCCERT_CONTEXT server = NULL;
    for (int i = 0; i < job->count; i++)
        CertAddEncodedCertificateToStore(sent, X509_ASN_ENCODING, job->certs[i], (DWORD)job->lengths[i],
                                         CERT_STORE_ADD_ALWAYS, i == 0 ? &server : NULL);
    X509 *root = NULL;
    // No flags: nothing of the server certificate is cached, and a fresh
    // engine has no cache of the stores from before.
    // The form without the later "exclusive" fields, which every Windows
    // since Vista (and wine) takes; they would stay zero anyway.
    CERT_CHAIN_ENGINE_CONFIG config;
    memset(&config, 0, sizeof config);
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot);
    HCERTCHAINENGINE engine = NULL;
    if (server != NULL && CertCreateCertificateChainEngine(&config, &engine)) {
        static char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
        LPSTR usages[] = {serverAuth};
        CERT_CHAIN_PARA para;
        memset(&para, 0, sizeof para);
        para.cbSize = sizeof para;
        para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
        para.RequestedUsage.Usage.cUsageIdentifier = 1;
        para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
        PCCERT_CHAIN_CONTEXT chain = NULL;
        SystemChainCheck found = {false, 0, false, 0, false, false};
        if (CertGetCertificateChain(engine, server, NULL, sent, &para, 0, NULL, &chain)) {
            found.built = true;
            found.chainErrors = chain->TrustStatus.dwErrorStatus;
            // The name as the program was given it: the CryptoAPI's own
            // check of the name, beside OpenSSL's on the next handshake.
            SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl;
            memset(&ssl, 0, sizeof ssl);
            ssl.cbSize = sizeof ssl;
            ssl.dwAuthType = AUTHTYPE_SERVER;
            ssl.pwszServerName = job->name;
            CERT_CHAIN_POLICY_PARA policy;
            memset(&policy, 0, sizeof policy);
            policy.cbSize = sizeof policy;
            policy.pvExtraPolicyPara = &ssl;
            CERT_CHAIN_POLICY_STATUS status;
            memset(&status, 0, sizeof status);
            status.cbSize = sizeof status;
            found.policyChecked =
                CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) != 0;
            found.policyError = status.dwError;
            PCERT_SIMPLE_CHAIN simple = chain->cChain > 0 ? chain->rgpChain[0] : NULL;
            PCERT_CHAIN_ELEMENT top =
                simple && simple->cElement > 0 ? simple->rgpElement[simple->cElement - 1] : NULL;
            found.endsSelfSigned = top && (top->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED);
            HCERTSTORE disallowed = CertOpenSystemStoreW(0, L"Disallowed");
            for (DWORD i = 0; simple && i < simple->cElement; i++)
                found.distrusted = found.distrusted ||
                                   distrusted(disallowed, simple->rgpElement[i]->pCertContext);
            if (disallowed != NULL)
                CertCloseStore(disallowed, 0);
            if (systemChainTrusted(found)) {
                const unsigned char *der = top->pCertContext->pbCertEncoded;
                root = d2i_X509(NULL, &der, (long)top->pCertContext->cbCertEncoded);
            }
            CertFreeCertificateChain(chain);
        }
        CertFreeCertificateChainEngine(engine);
    }
    if (server != NULL)
        CertFreeCertificateContext(server);
    CertCloseStore(sent, 0);
    return root;
}

static void checkChain(void *arg)
{
    ChainCheck *job = (ChainCheck *)arg;
    X509 *root = systemTrustedRoot(job);
    if (root != NULL) {
        // The store takes its own lock; a handshake under way on the
        // connecting thread reads it under the same one.
        X509_STORE_add_cert(SSL_CTX_get_cert_store(job->ctx), root);
        X509_free(root);
        free(refusedCert);
        refusedCert = NULL;
    } else {
        free(refusedCert);
        refusedCert = job->certs[0];
        refusedLength = job->lengths[0];
        refusedAtMs = GetTickCount64();
        job->certs[0] = NULL;
    }
    // What failed here stays out of this thread's reports.
    ERR_clear_error();
    freeCheck(job);
    checkRunning.store(false, std::memory_order_release);
}

static bool refusedMomentsAgo(const unsigned char *cert, int length)
{
    return refusedCert != NULL && refusedLength == length && memcmp(refusedCert, cert, (size_t)length) == 0 &&
           GetTickCount64() - refusedAtMs < REFUSED_RECHECK_MS;
}

bool hostCheckChainLater(void *sslCtx, const unsigned char *const *certs, const int *lengths,
                         int count, const char *name)
{
    if (count < 1 || checkRunning.load(std::memory_order_acquire))
        return false;
    if (count > CHECK_CERTS_MAX)
        count = CHECK_CERTS_MAX;
    if (lengths[0] <= 0 || lengths[0] > CHECK_CERT_BYTES_MAX || refusedMomentsAgo(certs[0], lengths[0]))
        return false;
    ChainCheck *job = (ChainCheck *)calloc(1, sizeof *job);
    if (job == NULL)
        return false;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, job->name, CHECK_NAME_MAX) == 0) {
        free(job);
        return false;
    }
    for (int i = 0; i < count; i++) {
        if (lengths[i] <= 0 || lengths[i] > CHECK_CERT_BYTES_MAX)
            break;
        job->certs[i] = (unsigned char *)malloc((size_t)lengths[i]);
        if (job->certs[i] == NULL)
            break;
        memcpy(job->certs[i], certs[i], (size_t)lengths[i]);
        job->lengths[i] = lengths[i];
        job->count = i + 1;
    }
    SSL_CTX_up_ref(static_cast<SSL_CTX *>(sslCtx));
    job->ctx = static_cast<SSL_CTX *>(sslCtx);
    checkRunning.store(true, std::memory_order_relaxed);
    int error = 0;
    if (!hostStartThread(checkChain, job, &error)) {
        freeCheck(job);
        checkRunning.store(false, std::memory_order_release);
        return false;
    }
    return true;
}
