#include "tls_pki.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

static void openssl(const std::string &dir, std::vector<std::string> args)
{
    args.insert(args.begin(), "openssl");
    // Paths relative to dir, without a shell.
    for (std::string &a : args)
        if (a.rfind("@/", 0) == 0)
            a = dir + a.substr(1);
    std::string line;
    for (const std::string &a : args)
        line += a + " ";
    ASSERT_EQ(runCommand(args), 0) << line;
}

static void newKey(const std::string &dir, const std::string &name)
{
    openssl(dir, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                  "@/" + name});
}

// A certificate for key, signed by the CA, with these extension lines.
static void signedCert(const std::string &dir, const std::string &key, const std::string &cn,
                       const std::string &extensions, const std::string &days, int serial,
                       const std::string &out)
{
    writeFile(dir + "/" + out + ".ext", extensions, 0644);
    openssl(dir, {"req", "-new", "-key", "@/" + key, "-subj", "/CN=" + cn, "-out", "@/" + out + ".csr"});
    openssl(dir, {"x509", "-req", "-in", "@/" + out + ".csr", "-CA", "@/ca.crt", "-CAkey", "@/ca.key",
                  "-set_serial", std::to_string(serial), "-days", days, "-extfile",
                  "@/" + out + ".ext", "-out", "@/" + out});
}

static void selfSignedCa(const std::string &dir, const std::string &name, const std::string &cn)
{
    openssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", "@/" + name + ".key", "-out", "@/" + name + ".crt", "-subj",
                  "/CN=" + cn, "-days", "3", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                  "keyUsage=critical,keyCertSign,cRLSign"});
}

void makeTestPki(const std::string &dir, int firstOctet, int lastOctet)
{
    selfSignedCa(dir, "ca", "ZemtoMqtt test CA");
    selfSignedCa(dir, "other-ca", "ZemtoMqtt untrusted test CA");
    newKey(dir, "server.key");
    std::string sans;
    for (int o = firstOctet; o <= lastOctet; o++)
        sans += std::string(sans.empty() ? "" : ",") + "IP:127.0.0." + std::to_string(o);
    const std::string server = "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    signedCert(dir, "server.key", "zemto-test-broker", server + "subjectAltName=" + sans + "\n", "3",
               2, "server.crt");
    signedCert(dir, "server.key", "zemto-test-broker", server + "subjectAltName=" + sans + "\n", "-1",
               3, "server-expired.crt");
    signedCert(dir, "server.key", "zemto-test-broker",
               server + "subjectAltName=DNS:broker.invalid,IP:127.0.0.254\n", "3", 4,
               "server-othername.crt");
    // Names for a broker reached as localhost (127.0.0.1).
    signedCert(dir, "server.key", "zemto-test-broker", server + "subjectAltName=DNS:localhost\n", "3", 6,
               "server-localhost.crt");
    signedCert(dir, "server.key", "localhost", server, "3", 7, "server-cn-localhost.crt");
    signedCert(dir, "server.key", "127.0.0.1", server, "3", 8, "server-cn-address.crt");
    signedCert(dir, "server.key", "localhost", server + "subjectAltName=DNS:broker.invalid\n", "3", 9,
               "server-cn-beside-san.crt");
    newKey(dir, "client.key");
    signedCert(dir, "client.key", "zemto-test-client",
               "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n", "3", 5, "client.crt");
    // The passphrase goes through a file, never on a command line.
    writeFile(dir + "/passphrase", "not-typed-by-anyone\n", 0600);
    openssl(dir, {"pkey", "-in", "@/client.key", "-aes256", "-passout", "file:" + dir + "/passphrase", "-out",
                  "@/client-encrypted.key"});
    newKey(dir, "other.key");
    for (const char *key : {"ca.key", "other-ca.key", "client.key", "client-encrypted.key", "other.key"})
        chmod((dir + "/" + key).c_str(), 0600);
    for (const char *cert : {"ca.crt", "other-ca.crt", "server.crt", "server-expired.crt",
                             "server-othername.crt", "server-localhost.crt", "server-cn-localhost.crt",
                             "server-cn-address.crt", "server-cn-beside-san.crt", "client.crt"})
        chmod((dir + "/" + cert).c_str(), 0644);
    // The broker drops to its own user when started as root.
    std::string serverKey = dir + "/server.key";
    chmod(serverKey.c_str(), 0600);
    if (geteuid() == 0) {
        struct passwd *pw = getpwnam("mosquitto");
        if (pw && chown(serverKey.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            ADD_FAILURE() << "chown " << serverKey;
    }
}

std::string tlsListenerConfig(const std::string &dir, const std::string &serverCert,
                              bool requireClientCertificate, const std::string &address)
{
    return "listener 8883 " + address + "\n"
           "cafile " + dir + "/ca.crt\n"
           "certfile " + dir + "/" + serverCert + "\n"
           "keyfile " + dir + "/server.key\n" +
           (requireClientCertificate ? "require_certificate true\n" : "");
}
