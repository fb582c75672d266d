#include "run/tls.h"

#include <mosquitto.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "host/host.h"

// Far above any CA bundle (Debian's holds some 150 roots in 200 KiB), far
// below what could hurt.
#define PEM_FILE_MAX (8L << 20)

// The broker's name as the settings give it, for the check of a
// certificate that names an address in its CN.
static char brokerName[SETTING_MAX + 1];
static bool brokerNameIsAddress;

// What went wrong in the latest handshake.  Written by OpenSSL's callbacks
// on whichever thread drives the connection, taken by the reporting code.
static std::atomic<int> verifyError{0};        // X509_V_ERR_..., 0: none
static std::atomic<int> brokerAlert{-1};       // alert description, -1: none
static std::atomic<unsigned long> libError{0}; // OpenSSL error code, 0: none

// ---- files ---------------------------------------------------------------------

// A PEM file's text, in memory of its own: a private key's is wiped before
// that memory goes back to the heap.
struct PemText {
    char *data;
    size_t size;
    size_t room;
};

static void wipe(PemText *text)
{
    if (text->data) {
        OPENSSL_cleanse(text->data, text->room);
        free(text->data);
    }
    text->data = NULL;
    text->size = text->room = 0;
}

static bool append(PemText *text, const char *data, size_t n)
{
    if (text->size + n > text->room) {
        size_t room = text->room ? text->room * 2 : 8192;
        while (room < text->size + n)
            room *= 2;
        char *grown = (char *)malloc(room);
        if (!grown)
            return false;
        if (text->size)
            memcpy(grown, text->data, text->size);
        size_t size = text->size;
        wipe(text);
        text->data = grown;
        text->size = size;
        text->room = room;
    }
    memcpy(text->data + text->size, data, n);
    text->size += n;
    return true;
}

// Reads the file named by a key into text, once; the file stays open in
// *file when keepOpen is given, for a look at who may read it.
static bool readPemFile(const char *keyName, const char *path, PemText *text, FILE **keepOpen,
                        char *error, size_t errorSize)
{
    FILE *f = NULL;
    char why[256] = "";
    switch (hostOpenRegularFile(path, &f, why, sizeof why)) {
    case HOST_OPEN_OK:
        break;
    case HOST_OPEN_MISSING:
        snprintf(error, errorSize, "settings: %s %s: no such file\n", keyName, path);
        return false;
    case HOST_OPEN_NOT_REGULAR:
        snprintf(error, errorSize, "settings: %s %s: not a regular file\n", keyName, path);
        return false;
    case HOST_OPEN_FAILED:
        snprintf(error, errorSize, "settings: %s %s: cannot read it: %s\n", keyName, path, why);
        return false;
    }
    // Straight into buf: the stream's own buffer would go back to the heap
    // unwiped, a private key's text in it.
    setvbuf(f, NULL, _IONBF, 0);
    wipe(text);
    char buf[4096];
    size_t n;
    bool tooBig = false, noMemory = false;
    while (!noMemory && (n = fread(buf, 1, sizeof buf, f)) > 0) {
        if ((long)(text->size + n) > PEM_FILE_MAX) {
            tooBig = true;
            break;
        }
        noMemory = !append(text, buf, n);
    }
    OPENSSL_cleanse(buf, sizeof buf);
    bool failed = ferror(f) != 0;
    if (keepOpen && !failed && !tooBig && !noMemory)
        *keepOpen = f;
    else
        fclose(f);
    if (failed || noMemory) {
        wipe(text);
        snprintf(error, errorSize, "settings: %s %s: cannot read it%s\n", keyName, path,
                 noMemory ? ": out of memory" : "");
        return false;
    }
    if (tooBig) {
        wipe(text);
        snprintf(error, errorSize, "settings: %s %s: larger than %ld MiB, not a PEM file\n", keyName,
                 path, PEM_FILE_MAX >> 20);
        return false;
    }
    return true;
}

// There is nobody to type a passphrase: OpenSSL's default would prompt on
// the console and hold the start.  Notes that one was asked for.
static int refusePassphrase(char *, int, int, void *asked)
{
    if (asked)
        *(bool *)asked = true;
    return -1;
}

static BIO *textBio(const PemText &text)
{
    return BIO_new_mem_buf(text.data ? text.data : "", (int)text.size);
}

// The CA certificates of a PEM file, into the context's trust store.
static bool loadCaFile(SSL_CTX *ctx, const char *path, char *error, size_t errorSize)
{
    PemText text = {NULL, 0, 0};
    if (!readPemFile("cafile", path, &text, NULL, error, errorSize))
        return false;
    BIO *bio = textBio(text);
    STACK_OF(X509_INFO) *infos = bio ? PEM_X509_INFO_read_bio(bio, NULL, refusePassphrase, NULL) : NULL;
    BIO_free(bio);
    wipe(&text);
    int added = 0;
    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    for (int i = 0; infos && i < sk_X509_INFO_num(infos); i++) {
        X509_INFO *info = sk_X509_INFO_value(infos, i);
        if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1)
            added++;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    ERR_clear_error();
    if (added == 0) {
        snprintf(error, errorSize, "settings: cafile %s: not a PEM file of CA certificates\n", path);
        return false;
    }
    return true;
}

// The client certificate with any chain behind it, and its key.
static bool loadClientCertificate(SSL_CTX *ctx, const char *certPath, const char *keyPath,
                                  char *error, size_t errorSize)
{
    PemText text = {NULL, 0, 0};
    if (!readPemFile("certfile", certPath, &text, NULL, error, errorSize))
        return false;
    BIO *bio = textBio(text);
    X509 *cert = bio ? PEM_read_bio_X509_AUX(bio, NULL, refusePassphrase, NULL) : NULL;
    bool ok = cert && SSL_CTX_use_certificate(ctx, cert) == 1;
    X509_free(cert);
    X509 *more;
    while (ok && bio && (more = PEM_read_bio_X509(bio, NULL, refusePassphrase, NULL)) != NULL) {
        if (SSL_CTX_add0_chain_cert(ctx, more) != 1) {
            X509_free(more);
            ok = false;
        }
    }
    BIO_free(bio);
    wipe(&text);
    ERR_clear_error();
    if (!ok) {
        snprintf(error, errorSize, "settings: certfile %s: not a PEM certificate\n", certPath);
        return false;
    }

    FILE *keyFile = NULL;
    if (!readPemFile("keyfile", keyPath, &text, &keyFile, error, errorSize))
        return false;
    bool othersMayRead = hostFileReadableByOthers(fileno(keyFile));
    fclose(keyFile);
    if (othersMayRead) {
        wipe(&text);
        char fix[SETTING_PATH_MAX + 128];
        hostPrivateFileFix(keyPath, fix, sizeof fix);
        snprintf(error, errorSize,
                 "settings: keyfile %s: other users may read this private key; make it private (%s)\n",
                 keyPath, fix);
        return false;
    }
    bool asked = false;
    bio = textBio(text);
    EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, NULL, refusePassphrase, &asked) : NULL;
    BIO_free(bio);
    wipe(&text);
    ERR_clear_error();
    if (!key && asked) {
        snprintf(error, errorSize,
                 "settings: keyfile %s: the key is encrypted and the program cannot ask for its "
                 "passphrase; give it the key without one, readable by its user alone\n",
                 keyPath);
        return false;
    }
    if (!key) {
        snprintf(error, errorSize, "settings: keyfile %s: not a PEM private key\n", keyPath);
        return false;
    }
    ok = SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
    EVP_PKEY_free(key);
    ERR_clear_error();
    if (!ok) {
        snprintf(error, errorSize, "settings: keyfile %s does not match the certificate in %s\n",
                 keyPath, certPath);
        return false;
    }
    return true;
}

// ---- the broker's check ----------------------------------------------------------

// A certificate without any subjectAltName whose CN is the address as
// written: libmosquitto and mosquitto_sub accept it, OpenSSL's address check
// looks only at subjectAltName.
static bool commonNameIsBrokerAddress(X509 *cert)
{
    if (!cert || X509_get_ext_by_NID(cert, NID_subject_alt_name, -1) >= 0)
        return false;
    char cn[SETTING_MAX + 2];
    int n = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    return n > 0 && (size_t)n == strlen(cn) && strcmp(cn, brokerName) == 0;
}

// OpenSSL found no trusted root for the chain: one the trust store read at
// start does not hold, or none that the broker sent.
static bool issuerMissing(int err)
{
    return err == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
           err == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT || err == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
           err == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT;
}

#define SENT_CERTS_MAX 10

// Hands the broker's chain to the system's own check, which may find the
// root (Windows fetches the roots it does not keep on disk): this attempt
// fails as it is, and a later one finds the root in the store.
static void askSystemAboutChain(X509_STORE_CTX *store)
{
    SSL *ssl = (SSL *)X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx());
    X509 *server = X509_STORE_CTX_get0_cert(store);
    if (!ssl || !server)
        return;
    unsigned char *certs[SENT_CERTS_MAX];
    int lengths[SENT_CERTS_MAX];
    int count = 0;
    certs[0] = NULL;
    lengths[0] = i2d_X509(server, &certs[0]);
    if (lengths[0] > 0)
        count = 1;
    STACK_OF(X509) *sent = X509_STORE_CTX_get0_untrusted(store);
    for (int i = 0; count > 0 && sent && i < sk_X509_num(sent) && count < SENT_CERTS_MAX; i++) {
        X509 *x = sk_X509_value(sent, i);
        if (X509_cmp(x, server) == 0)
            continue;
        certs[count] = NULL;
        lengths[count] = i2d_X509(x, &certs[count]);
        if (lengths[count] > 0)
            count++;
    }
    if (count > 0)
        hostCheckChainLater(SSL_get_SSL_CTX(ssl), certs, lengths, count, brokerName);
    for (int i = 0; i < count; i++)
        OPENSSL_free(certs[i]);
}

static int verifyBroker(int ok, X509_STORE_CTX *store)
{
    int err = X509_STORE_CTX_get_error(store);
    if (!ok && err == X509_V_ERR_IP_ADDRESS_MISMATCH && brokerNameIsAddress &&
        X509_STORE_CTX_get_error_depth(store) == 0 &&
        commonNameIsBrokerAddress(X509_STORE_CTX_get_current_cert(store))) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        ok = 1;
    }
    if (!ok && issuerMissing(err))
        askSystemAboutChain(store);
    if (!ok)
        verifyError.store(err);
    return ok;
}

static void watchHandshake(const SSL *, int where, int ret)
{
    if (where & SSL_CB_HANDSHAKE_START) {
        verifyError.store(0);
        brokerAlert.store(-1);
        libError.store(0);
    }
    // A fatal alert from the broker; with TLS 1.3 the one about a missing
    // client certificate comes after the client's side of the handshake.
    if ((where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT && (ret >> 8) == SSL3_AL_FATAL)
        brokerAlert.store(ret & 0xff);
    // The client library empties OpenSSL's error queue into its log right
    // after this; the reason is taken first.
    if ((where & SSL_CB_EXIT) && ret <= 0) {
        unsigned long e = ERR_peek_last_error();
        if (e)
            libError.store(e);
    }
}

bool tlsTakeFailureReason(char *out, size_t size)
{
    int verify = verifyError.exchange(0);
    int alert = brokerAlert.exchange(-1);
    unsigned long lib = libError.exchange(0);
    if (verify) {
        snprintf(out, size, "certificate verify failed: %s", X509_verify_cert_error_string(verify));
    } else if (alert == TLS13_AD_CERTIFICATE_REQUIRED) {
        // Newer than OpenSSL's table of alert texts.
        snprintf(out, size, "the broker refused the TLS handshake: certificate required "
                            "(set certfile and keyfile)");
    } else if (alert >= 0) {
        snprintf(out, size, "the broker refused the TLS handshake: %s (alert %d)",
                 SSL_alert_desc_string_long(SSL3_AL_FATAL << 8 | alert), alert);
    } else if (lib) {
        const char *why = ERR_reason_error_string(lib);
        snprintf(out, size, "TLS handshake failed: %s", why ? why : "unknown error");
    } else {
        return false;
    }
    return true;
}

// ---- the context -----------------------------------------------------------------

static bool setUpFailed(const char *what, char *error, size_t errorSize)
{
    char why[256] = "no reason given";
    unsigned long e = ERR_peek_last_error();
    if (e)
        ERR_error_string_n(e, why, sizeof why);
    ERR_clear_error();
    snprintf(error, errorSize, "settings: TLS set-up failed (%s): %s\n", what, why);
    return false;
}

static bool checkBrokerName(SSL_CTX *ctx, const char *host, char *error, size_t errorSize)
{
    snprintf(brokerName, sizeof brokerName, "%s", host);
    // Parsed by the system rather than by OpenSSL, whose parser reads the
    // address with sscanf: that would bring a 64 KiB block of the C
    // library's scanf code into every process for this one call.
    unsigned char address[16];
    int addressLength = hostParseAddress(host, address);
    brokerNameIsAddress = addressLength > 0;
    X509_VERIFY_PARAM *param = SSL_CTX_get0_param(ctx);
    if (brokerNameIsAddress) {
        if (X509_VERIFY_PARAM_set1_ip(param, address, (size_t)addressLength) != 1)
            return setUpFailed("broker address check", error, errorSize);
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, host, 0) != 1)
            return setUpFailed("broker name check", error, errorSize);
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verifyBroker);
    return true;
}

void *tlsCreateContext(const Settings *s, char *error, size_t errorSize)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        setUpFailed("context", error, errorSize);
        return NULL;
    }
    SSL_CTX_set_default_passwd_cb(ctx, refusePassphrase);
    bool ok = true;
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
        ok = setUpFailed("TLS 1.2 at least", error, errorSize);
    if (ok)
        ok = checkBrokerName(ctx, s->host, error, errorSize);
    if (ok && s->cafile[0]) {
        ok = loadCaFile(ctx, s->cafile, error, errorSize);
    } else if (ok && !hostLoadSystemTrust(ctx)) {
        snprintf(error, errorSize,
                 "settings: the system's trust store gave no CA certificates: name the broker's "
                 "CA in cafile (ZEMTOMQTT_CAFILE)\n");
        ok = false;
    }
    if (ok && s->certfile[0])
        ok = loadClientCertificate(ctx, s->certfile, s->keyfile, error, errorSize);
    if (ok)
        SSL_CTX_set_info_callback(ctx, watchHandshake);
    ERR_clear_error();
    if (!ok) {
        SSL_CTX_free(ctx);
        return NULL;
    }
    return ctx;
}

void tlsFreeContext(void *ctx)
{
    SSL_CTX_free((SSL_CTX *)ctx);
}

bool tlsAttach(struct mosquitto *mosq, void *ctx, char *error, size_t errorSize)
{
    // Without this the library would want a cafile of its own beside the
    // context and refuse every connection.
    int rc = mosquitto_int_option(mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_void_option(mosq, MOSQ_OPT_SSL_CTX, ctx);
    if (rc != MOSQ_ERR_SUCCESS) {
        snprintf(error, errorSize, "settings: the client library cannot take TLS: %s\n",
                 mosquitto_strerror(rc));
        return false;
    }
    return true;
}

bool tlsReadPending(struct mosquitto *mosq)
{
    SSL *ssl = (SSL *)mosquitto_ssl_get(mosq);
    return ssl && SSL_pending(ssl) > 0;
}

bool tlsHandshakeRunning(struct mosquitto *mosq)
{
    SSL *ssl = (SSL *)mosquitto_ssl_get(mosq);
    return ssl && !SSL_is_init_finished(ssl);
}

const char *tlsLibraryVersion(void)
{
    return OpenSSL_version(OPENSSL_VERSION);
}
