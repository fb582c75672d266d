// The broker's check when OpenSSL finds no trusted root: the chain goes to
// the system's own check (the fake host's stand-in for the CryptoAPI), the
// attempt fails as it is, and only a root that check vouches for lets a
// later attempt through.  Real OpenSSL handshakes in memory, with a CA and
// a broker certificate made here.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "fakes/fake_host.h"
#include "run/settings.h"
#include "run/tls.h"

namespace {

EVP_PKEY *newKey() { return EVP_PKEY_Q_keygen(NULL, NULL, "EC", "P-256"); }

void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, issuer, cert, NULL, NULL, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(NULL, &v3, nid, value);
    ASSERT_NE(ext, nullptr) << value;
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for commonName with key, signed by issuer (itself when
// NULL) with issuerKey.
X509 *newCertificate(const char *commonName, EVP_PKEY *key, X509 *issuer, EVP_PKEY *issuerKey,
                     bool ca, const char *dnsName)
{
    X509 *cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), ca ? 1 : 2);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)commonName, -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509 *signer = issuer ? issuer : cert;
    if (ca) {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert, signer, NID_basic_constraints, "CA:FALSE");
        addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert, signer, NID_subject_alt_name, (std::string("DNS:") + dnsName).c_str());
    }
    X509_sign(cert, issuerKey, EVP_sha256());
    return cert;
}

std::string der(X509 *cert)
{
    unsigned char *out = NULL;
    int n = i2d_X509(cert, &out);
    std::string text((const char *)out, (size_t)n);
    OPENSSL_free(out);
    return text;
}

// One handshake between a client of ctx and a server showing cert; true
// when it completed.
bool handshake(SSL_CTX *clientCtx, X509 *cert, EVP_PKEY *key)
{
    SSL_CTX *serverCtx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(serverCtx, cert);
    SSL_CTX_use_PrivateKey(serverCtx, key);
    SSL *client = SSL_new(clientCtx), *server = SSL_new(serverCtx);
    BIO *clientSide = NULL, *serverSide = NULL;
    BIO_new_bio_pair(&clientSide, 0, &serverSide, 0);
    SSL_set_bio(client, clientSide, clientSide);
    SSL_set_bio(server, serverSide, serverSide);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
    bool clientDone = false, failed = false;
    for (int round = 0; round < 50 && !clientDone && !failed; round++) {
        int c = SSL_do_handshake(client);
        clientDone = c == 1;
        failed = c <= 0 && SSL_get_error(client, c) != SSL_ERROR_WANT_READ;
        int s = SSL_do_handshake(server);
        failed = failed || (s <= 0 && SSL_get_error(server, s) != SSL_ERROR_WANT_READ);
    }
    SSL_free(client);
    SSL_free(server);
    SSL_CTX_free(serverCtx);
    ERR_clear_error();
    return clientDone && !failed;
}

class TlsSystemCheckTest : public ::testing::Test {
protected:
    EVP_PKEY *caKey = NULL, *serverKey = NULL;
    X509 *ca = NULL, *server = NULL;
    void SetUp() override
    {
        fakeHostReset();
        caKey = newKey();
        serverKey = newKey();
        ca = newCertificate("ZemtoMqtt unit test CA", caKey, NULL, caKey, true, NULL);
        server = newCertificate("broker", serverKey, ca, caKey, false, "broker.example");
        fakeHost.systemRoot = der(ca);
        char reason[512];
        tlsTakeFailureReason(reason, sizeof reason);  // none left from another test
    }
    void TearDown() override
    {
        X509_free(server);
        X509_free(ca);
        EVP_PKEY_free(serverKey);
        EVP_PKEY_free(caKey);
    }
    SSL_CTX *context(const char *host)
    {
        Settings s;
        defaultSettings(&s);
        snprintf(s.host, sizeof s.host, "%s", host);
        s.tls = true;
        char error[512] = "";
        SSL_CTX *ctx = (SSL_CTX *)tlsCreateContext(&s, error, sizeof error);
        EXPECT_NE(ctx, nullptr) << error;
        return ctx;
    }
    std::string reason()
    {
        char text[512] = "";
        return tlsTakeFailureReason(text, sizeof text) ? text : "";
    }
};

const unsigned long CERT_TRUST_IS_UNTRUSTED_ROOT = 0x20;
const unsigned long CERT_TRUST_IS_EXPLICIT_DISTRUST = 0x4000000;
const unsigned long CERT_TRUST_IS_PARTIAL_CHAIN = 0x10000;
const unsigned long CERT_E_UNTRUSTEDROOT = 0x800B0109;
const unsigned long CERT_E_CN_NO_MATCH = 0x800B010F;

TEST(SystemChainVerdict, OnlyATrustedChainForTheNameDownToARootCounts)
{
    struct {
        const char *label;
        SystemChainCheck check;
        bool trusted;
    } cases[] = {
        {"trusted, for the name, to a root", {true, 0, true, 0, true, false}, true},
        {"no chain built", {false, 0, false, 0, false, false}, false},
        {"untrusted root", {true, CERT_TRUST_IS_UNTRUSTED_ROOT, true, CERT_E_UNTRUSTEDROOT, true, false}, false},
        {"untrusted root, the policy silent", {true, CERT_TRUST_IS_UNTRUSTED_ROOT, true, 0, true, false}, false},
        {"distrusted", {true, CERT_TRUST_IS_EXPLICIT_DISTRUST, true, 0, true, false}, false},
        {"for another name", {true, 0, true, CERT_E_CN_NO_MATCH, true, false}, false},
        {"policy could not be checked", {true, 0, false, 0, true, false}, false},
        {"stops short of a root", {true, CERT_TRUST_IS_PARTIAL_CHAIN, true, 0, false, false}, false},
        {"ends in a certificate that is not self-signed", {true, 0, true, 0, false, false}, false},
        {"trusted by the engine, but among the distrusted", {true, 0, true, 0, true, true}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(systemChainTrusted(c.check), c.trusted) << c.label;
}

// The fake's check runs when the test lets it: the attempt that asked has
// failed by then, as a real one fails while the CryptoAPI is at work.
TEST_F(TlsSystemCheckTest, ARootTheSystemVouchesForLetsALaterAttemptThrough)
{
    fakeHost.systemChain = {true, 0, true, 0, true, false};
    fakeHost.holdThreads = true;
    SSL_CTX *ctx = context("broker.example");
    ASSERT_NE(ctx, nullptr);

    EXPECT_FALSE(handshake(ctx, server, serverKey));
    EXPECT_EQ(reason(), "certificate verify failed: unable to get local issuer certificate");
    ASSERT_EQ(fakeHost.chainChecks.size(), 1u);
    ASSERT_EQ(fakeHost.chainChecks[0].size(), 2u);
    EXPECT_EQ(fakeHost.chainChecks[0][0], "broker.example");
    EXPECT_EQ(fakeHost.chainChecks[0][1], der(server));
    // Still under way: the next attempt fails too, and starts no second.
    EXPECT_FALSE(handshake(ctx, server, serverKey));
    EXPECT_EQ(fakeHost.chainChecks.size(), 1u);
    EXPECT_EQ(reason(), "certificate verify failed: unable to get local issuer certificate");

    fakeRunThreads();
    EXPECT_TRUE(handshake(ctx, server, serverKey)) << reason();
    EXPECT_EQ(fakeHost.chainChecks.size(), 1u);
    tlsFreeContext(ctx);
}

TEST_F(TlsSystemCheckTest, AChainTheSystemDoesNotVouchForStaysRefused)
{
    struct {
        const char *label;
        SystemChainCheck answer;
    } cases[] = {
        {"untrusted root", {true, CERT_TRUST_IS_UNTRUSTED_ROOT, true, CERT_E_UNTRUSTEDROOT, true, false}},
        {"for another name", {true, 0, true, CERT_E_CN_NO_MATCH, true, false}},
        {"distrusted", {true, CERT_TRUST_IS_EXPLICIT_DISTRUST, true, 0, true, false}},
        {"no chain", {false, 0, false, 0, false, false}},
        {"among the distrusted", {true, 0, true, 0, true, true}},
    };
    for (const auto &c : cases) {
        fakeHostReset();
        fakeHost.systemRoot = der(ca);
        fakeHost.systemChain = c.answer;
        SSL_CTX *ctx = context("broker.example");
        ASSERT_NE(ctx, nullptr) << c.label;
        for (int attempt = 0; attempt < 3; attempt++)
            EXPECT_FALSE(handshake(ctx, server, serverKey)) << c.label << ", attempt " << attempt;
        EXPECT_EQ(fakeHost.chainChecks.size(), 3u) << c.label;
        reason();
        tlsFreeContext(ctx);
    }
}

// A trusted root with the wrong name, or any other fault OpenSSL finds, is
// OpenSSL's to refuse: the system is not asked for a second opinion.
TEST_F(TlsSystemCheckTest, OnlyAMissingIssuerAsksTheSystem)
{
    std::string caPath = "/tmp/zemto-tls-unit-ca-" + std::to_string(getpid()) + ".pem";
    FILE *f = fopen(caPath.c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_X509(f, ca);
    fclose(f);
    fakeHost.systemChain = {true, 0, true, 0, true, false};
    Settings s;
    defaultSettings(&s);
    snprintf(s.host, sizeof s.host, "other.example");
    s.tls = true;
    snprintf(s.cafile, sizeof s.cafile, "%s", caPath.c_str());
    char error[512] = "";
    SSL_CTX *ctx = (SSL_CTX *)tlsCreateContext(&s, error, sizeof error);
    unlink(caPath.c_str());
    ASSERT_NE(ctx, nullptr) << error;
    EXPECT_FALSE(handshake(ctx, server, serverKey));
    EXPECT_EQ(reason(), "certificate verify failed: hostname mismatch");
    EXPECT_TRUE(fakeHost.chainChecks.empty());
    tlsFreeContext(ctx);
}

}  // namespace
