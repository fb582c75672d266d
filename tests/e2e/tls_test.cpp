// TLS to a real mosquitto: a TLS listener on port 8883 of the broker's own
// loopback address beside its plain one (where the remote side stays),
// certificates made at test time, the real binary; and the program's TLS
// code in this process for the reason a handshake failed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "fixture.h"
#include "run/settings.h"
#include "run/tls.h"
#include "support/broker.h"
#include "tls_pki.h"

#define TLS_FIRST_OCTET 210
#define TLS_LAST_OCTET 229

static const char PASSWORD[] = "Tl5#vQ9z";
static const char CONNECTED[] = "mqtt: connect, rc=0\n";
static const char SUBSCRIBED[] = "mqtt: subscribed (mid: 1): 0\r\n";

static long long nowMs(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Connections the broker took on its TLS listener.
static int tlsConnections(const std::string &log)
{
    int n = 0;
    for (size_t at = log.find("New connection from"); at != std::string::npos;
         at = log.find("New connection from", at + 1))
        n += log.substr(at, log.find('\n', at) - at).find(" on port 8883.") != std::string::npos;
    return n;
}

// Connects with the program's own TLS code from this process and returns
// why the handshake failed, or "" once the broker has accepted.
static std::string handshakeOutcome(const Settings &s, const std::string &password)
{
    char error[1024] = "";
    void *ctx = tlsCreateContext(&s, error, sizeof error);
    if (!ctx)
        return std::string("no context: ") + error;
    static bool initialised = (mosquitto_lib_init(), true);
    (void)initialised;
    static std::atomic<bool> accepted;
    accepted = false;
    struct mosquitto *mosq = mosquitto_new("zemto-tls-probe", true, NULL);
    EXPECT_TRUE(tlsAttach(mosq, ctx, error, sizeof error)) << error;
    tlsFreeContext(ctx);
    mosquitto_connect_callback_set(mosq, [](struct mosquitto *, void *, int rc) { accepted = rc == 0; });
    mosquitto_username_pw_set(mosq, "kobrel", password.c_str());
    char reason[512] = "";
    tlsTakeFailureReason(reason, sizeof reason);  // nothing of an earlier probe
    reason[0] = 0;
    int rc = mosquitto_connect(mosq, s.host, s.port, 30);
    long long deadline = nowMs() + E2E_DEADLINE_MS;
    while (rc == MOSQ_ERR_SUCCESS && !accepted && nowMs() < deadline)
        rc = mosquitto_loop(mosq, 100, 1);
    std::string outcome;
    if (!accepted) {
        outcome = tlsTakeFailureReason(reason, sizeof reason) ? reason : "no TLS reason";
        outcome += std::string(" (") + mosquitto_strerror(rc) + ")";
        // Taken once: the next failed step, if not a TLS one, has its own reason.
        EXPECT_FALSE(tlsTakeFailureReason(reason, sizeof reason)) << reason;
    }
    mosquitto_destroy(mosq);
    return outcome;
}

// The broker's refusal as a client sees it that reads before it writes
// anything after the handshake: with nothing of the client's left unread,
// the broker closes after its alert with a plain end of stream, never with
// a reset that could reach the client before the alert is read.  Returns
// the reason, as the program's TLS code names it, or why there is none.
static std::string refusalReadFirst(const Settings &s)
{
    char error[1024] = "";
    SSL_CTX *ctx = (SSL_CTX *)tlsCreateContext(&s, error, sizeof error);
    if (!ctx)
        return std::string("no context: ") + error;
    addrinfo hints = {}, *found = NULL;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    std::string outcome;
    int fd = -1;
    if (getaddrinfo(s.host, std::to_string(s.port).c_str(), &hints, &found) != 0 || !found) {
        outcome = "cannot look up the broker";
    } else {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A broker that took the client would wait for its CONNECT: the
        // read ends at the deadline then, with no reason.
        timeval limit = {E2E_DEADLINE_MS / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (connect(fd, found->ai_addr, found->ai_addrlen) != 0)
            outcome = std::string("cannot connect: ") + strerror(errno);
    }
    if (found)
        freeaddrinfo(found);
    if (outcome.empty()) {
        SSL *ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        char reason[512] = "";
        tlsTakeFailureReason(reason, sizeof reason);  // nothing of an earlier probe
        char byte;
        if (SSL_connect(ssl) != 1)
            outcome = "in the handshake: ";
        else if (SSL_read(ssl, &byte, 1) > 0)
            outcome = "the broker sent data: ";
        outcome += tlsTakeFailureReason(reason, sizeof reason) ? reason : "no TLS reason";
        SSL_free(ssl);
    }
    if (fd >= 0)
        close(fd);
    SSL_CTX_free(ctx);
    return outcome;
}

struct TlsCase {
    const char *name;
    const char *serverCert;
    bool requireClientCertificate;
    std::string settingsLines;                 // [broker] lines after host and password
    std::map<std::string, std::string> env;    // further variables; @DIR@ is the test's folder
    const char *reason;                        // "" when it connects, else the failure's words
    // For the checks of a DNS name: the TLS listener on 127.0.0.1 instead of
    // the broker's own address, and the host the program is given.
    const char *listenOn = NULL;
    const char *host = NULL;
    // Refused only after the client's side of the handshake is done (TLS
    // 1.3 and a client certificate the broker requires): the client library
    // writes its CONNECT at once, and the broker, closing with that unread,
    // sends a reset that may overtake its alert.  A client then sees either
    // the alert or the reset; the reason is shown by a client that reads
    // first.
    bool refusedAfterHandshake = false;
};

static std::string repeated(const std::string &piece, int times)
{
    std::string text;
    while (times-- > 0)
        text += piece;
    return text;
}

// Named in test output by its name alone.
static void PrintTo(const TlsCase &c, std::ostream *os) { *os << c.name; }

class TlsConnectTest : public BrokerTest, public ::testing::WithParamInterface<TlsCase> {
protected:
    TlsConnectTest() : BrokerTest("tls", TLS_FIRST_OCTET, TLS_LAST_OCTET, PASSWORD) {}

    // 127.0.0.1:8883 is one for every test run on the machine, of any
    // checkout, where the run's own lock on it does not reach: claimed as the
    // brokers' addresses are, waited for while another run holds it.
    int sharedAddressLock = -1;
    ~TlsConnectTest() override { support::releaseAddress(&sharedAddressLock); }

    void configureBroker() override
    {
        makeTestPki(dir, TLS_FIRST_OCTET, TLS_LAST_OCTET);
        const TlsCase &c = GetParam();
        if (c.listenOn) {
            long long deadline = nowMs() + 6 * E2E_DEADLINE_MS;
            while (!support::claimAddress(c.listenOn, &sharedAddressLock) && nowMs() < deadline)
                sleepMs(20);
            EXPECT_GE(sharedAddressLock, 0) << c.listenOn << " stayed claimed by another run";
        }
        broker.extraConfig = tlsListenerConfig(dir, c.serverCert, c.requireClientCertificate,
                                               c.listenOn ? c.listenOn : "@ADDRESS@");
    }

    std::string withDir(std::string text) const
    {
        for (size_t at = text.find("@DIR@"); at != std::string::npos; at = text.find("@DIR@"))
            text.replace(at, 5, dir);
        return text;
    }

    // The settings the program reads, as the loader makes them.
    Settings programSettings(const std::map<std::string, std::string> &env)
    {
        static std::map<std::string, std::string> current;
        current = env;
        Settings s;
        char error[1024] = "";
        EXPECT_TRUE(loadSettings(
            &s,
            [](const char *name) -> const char * {
                auto it = current.find(name);
                return it == current.end() ? NULL : it->second.c_str();
            },
            error, sizeof error))
            << error;
        return s;
    }
};

TEST_P(TlsConnectTest, ConnectsOnlyToAVerifiedBroker)
{
    const TlsCase &c = GetParam();
    const std::string host = c.host ? c.host : broker.address;
    writeFile(settingsPath, "[broker]\nhost = " + host + "\npassword = " + PASSWORD + "\n" +
                                withDir(c.settingsLines),
              0600);
    std::map<std::string, std::string> env = settingsEnv();
    for (const auto &kv : c.env)
        env[kv.first] = withDir(kv.second);

    const Settings settings = programSettings(env);
    std::string outcome = handshakeOutcome(settings, PASSWORD);
    if (!*c.reason)
        EXPECT_EQ(outcome, "");
    else if (!c.refusedAfterHandshake)
        EXPECT_NE(outcome.find(c.reason), std::string::npos) << outcome;
    else {
        // Not accepted, and refused in TLS: the alert or the reset.
        EXPECT_TRUE(outcome.find(c.reason) != std::string::npos || outcome.rfind("no TLS reason (", 0) == 0)
            << outcome;
        EXPECT_EQ(refusalReadFirst(settings), std::string(c.reason) + " (set certfile and keyfile)");
    }

    const std::string device = "R61TLS" + octet;
    Program *p = start({device, exe}, env);
    if (!*c.reason) {
        ASSERT_TRUE(programWaitFor(p, SUBSCRIBED));
        // The client identifier starts with the device id's letters and digits.
        EXPECT_NE(brokerLog().find(" as " + device), std::string::npos) << brokerLog();
        pid_t w = startWatched();
        remotePublish(&remote, "kobrel/device/" + device + "/action", "disconn", false);
        EXPECT_TRUE(watchedWaitGone(w));
        programWaitFor(p, "disconnZemto!\n");
        EXPECT_NE(programText(*p).find(disconnectLines(device)), std::string::npos);
        quit(p);
        return;
    }
    // A failed handshake is a failed connection like any other: the run
    // goes on retrying, and Q still ends it.
    ASSERT_TRUE(programWaitFor(p, "connection error!\n", 3));
    EXPECT_TRUE(programRunning(p));
    programType(p, "Q");
    ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
    std::string text = programText(*p);
    EXPECT_EQ(countOf(text, CONNECTED), 0) << text.substr(0, 2000);
    // The program names the reason; after a reset it has only the
    // connection's own words for it.
    if (!c.refusedAfterHandshake)
        EXPECT_NE(text.find(std::string("connection error: ") + c.reason), std::string::npos) << text;
    else
        EXPECT_NE(text.find("connection error: "), std::string::npos) << text;
    const std::string ending = "quit key press!\nexit\n";
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), ending.size())), ending);
    // The login never reached the broker.
    EXPECT_EQ(countOf(brokerLog(), "as ZemtoMqtt.exe-"), 0) << brokerLog();
    if (c.settingsLines.find("port = 1883") == std::string::npos) {
        EXPECT_GE(tlsConnections(brokerLog()), 2) << "the program did not keep trying";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsConnectTest,
    ::testing::Values(
        TlsCase{"DeploymentCaRelativeToTheSettingsFile", "server.crt", false,
                "tls = on\ncafile = ca.crt\n", {}, ""},
        // A deep folder, written out: a value of 252 characters.
        TlsCase{"DeploymentCaAtALongPath", "server.crt", false,
                "tls = on\ncafile = " + repeated("./", 123) + "ca.crt\n", {}, ""},
        TlsCase{"DeploymentCaFromTheEnvironment", "server.crt", false, "",
                {{"ZEMTOMQTT_TLS", "on"}, {"ZEMTOMQTT_CAFILE", "@DIR@/ca.crt"}}, ""},
        TlsCase{"PortGivenExplicitly", "server.crt", false, "tls = on\nport = 8883\ncafile = @DIR@/ca.crt\n",
                {}, ""},
        TlsCase{"UntrustedCa", "server.crt", false, "tls = on\ncafile = other-ca.crt\n", {},
                "certificate verify failed: self-signed certificate in certificate chain"},
        TlsCase{"SystemStoreDoesNotKnowTheTestCa", "server.crt", false, "tls = on\n", {},
                "certificate verify failed: self-signed certificate in certificate chain"},
        TlsCase{"CertificateForAnotherName", "server-othername.crt", false,
                "tls = on\ncafile = ca.crt\n", {}, "certificate verify failed: IP address mismatch"},
        TlsCase{"ExpiredCertificate", "server-expired.crt", false, "tls = on\ncafile = ca.crt\n", {},
                "certificate verify failed: certificate has expired"},
        TlsCase{"ClientCertificateRequiredAndGiven", "server.crt", true,
                "tls = on\ncafile = ca.crt\ncertfile = client.crt\nkeyfile = client.key\n", {}, ""},
        TlsCase{"ClientCertificateRequiredAndMissing", "server.crt", true,
                "tls = on\ncafile = ca.crt\n", {}, "the broker refused the TLS handshake: certificate required",
                NULL, NULL, true},
        TlsCase{"TlsOnAgainstThePlainListener", "server.crt", false,
                "tls = on\nport = 1883\ncafile = ca.crt\n", {}, "TLS handshake failed"},
        // 127.0.0.1 port 8883 is free on a test machine; these few cases
        // share it one after the other.
        TlsCase{"DnsNameInSubjectAltName", "server-localhost.crt", false, "tls = on\ncafile = ca.crt\n", {},
                "", "127.0.0.1", "localhost"},
        TlsCase{"DnsNameOnlyInTheCommonName", "server-cn-localhost.crt", false,
                "tls = on\ncafile = ca.crt\n", {}, "", "127.0.0.1", "localhost"},
        TlsCase{"AddressOnlyInTheCommonName", "server-cn-address.crt", false,
                "tls = on\ncafile = ca.crt\n", {}, "", "127.0.0.1", "127.0.0.1"},
        TlsCase{"DnsNameOfAnotherBroker", "server-othername.crt", false, "tls = on\ncafile = ca.crt\n",
                {}, "certificate verify failed: hostname mismatch", "127.0.0.1", "localhost"},
        TlsCase{"CommonNameDoesNotCountBesideSubjectAltName", "server-cn-beside-san.crt", false,
                "tls = on\ncafile = ca.crt\n", {}, "certificate verify failed: hostname mismatch",
                "127.0.0.1", "localhost"},
        TlsCase{"AddressNotInTheCommonName", "server-cn-localhost.crt", false,
                "tls = on\ncafile = ca.crt\n", {}, "certificate verify failed: IP address mismatch",
                "127.0.0.1", "127.0.0.1"}),
    [](const ::testing::TestParamInfo<TlsCase> &info) { return std::string(info.param.name); });

// ---- a plain listener that only records --------------------------------------

// Takes every connection on 127.0.0.N:8883 and keeps what the client sends
// first, without ever answering.
struct RecordingListener {
    int fd = -1;
    std::string address;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<std::string> firstBytes;  // per connection

    bool open(int firstOctet, int lastOctet)
    {
        for (int o = firstOctet; o <= lastOctet; o++) {
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in sa = {};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(8883);
            address = "127.0.0." + std::to_string(o);
            inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
            if (bind(fd, (sockaddr *)&sa, sizeof sa) == 0 && listen(fd, 16) == 0) {
                thread = std::thread([this] { run(); });
                return true;
            }
            close(fd);
            fd = -1;
        }
        return false;
    }

    void run()
    {
        while (!stop) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int c = accept(fd, NULL, NULL);
            if (c < 0)
                continue;
            std::string got;
            long long deadline = nowMs() + 2000;
            while (got.size() < 64 && nowMs() < deadline) {
                pollfd q = {c, POLLIN, 0};
                if (poll(&q, 1, 50) <= 0)
                    continue;
                char buf[64];
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0)
                    break;
                got.append(buf, (size_t)n);
            }
            close(c);
            std::lock_guard<std::mutex> g(lock);
            firstBytes.push_back(got);
        }
    }

    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> g(lock);
        return firstBytes;
    }

    ~RecordingListener()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            close(fd);
    }
};

TEST(TlsPlainListener, NoConnectAndNoPasswordEverCrossesAPlainSocket)
{
    std::string dir = makeTempDir("tlsraw");
    makeTestPki(dir, TLS_FIRST_OCTET, TLS_LAST_OCTET);
    RecordingListener listener;
    ASSERT_TRUE(listener.open(TLS_FIRST_OCTET, TLS_LAST_OCTET));
    Program p;
    programStart(&p, {"R61TLSRAW", "pask-tlsraw.exe"},
                 {{"ZEMTOMQTT_HOST", listener.address},
                  {"ZEMTOMQTT_PASSWORD", PASSWORD},
                  {"ZEMTOMQTT_TLS", "on"},
                  {"ZEMTOMQTT_CAFILE", dir + "/ca.crt"}},
                 dir + "/out.txt");
    long long deadline = nowMs() + E2E_DEADLINE_MS;
    while (listener.seen().size() < 3 && nowMs() < deadline)
        sleepMs(10);
    EXPECT_TRUE(programRunning(&p));
    programKill(&p);
    std::vector<std::string> seen = listener.seen();
    ASSERT_GE(seen.size(), 3u) << programOutput(p);
    for (const std::string &bytes : seen) {
        // A TLS handshake record (0x16), never an MQTT CONNECT (0x10).
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ((unsigned char)bytes[0], 0x16);
        EXPECT_EQ(bytes.find(PASSWORD), std::string::npos);
    }
    EXPECT_EQ(programOutput(p).find(PASSWORD), std::string::npos);
    if (!HasFailure())
        removeTree(dir);
}

// ---- settings that cannot be used ----------------------------------------------

class TlsSettingsTest : public BrokerTest {
protected:
    TlsSettingsTest() : BrokerTest("tlsset", TLS_FIRST_OCTET, TLS_LAST_OCTET, PASSWORD) {}
    void configureBroker() override
    {
        makeTestPki(dir, TLS_FIRST_OCTET, TLS_LAST_OCTET);
        broker.extraConfig = tlsListenerConfig(dir, "server.crt", false);
    }
};

TEST_F(TlsSettingsTest, EachErrorIsOneLineAndStatus2BeforeAnyConnection)
{
    writeFile(dir + "/not-pem.crt", "hello\n", 0644);
    writeFile(dir + "/not-pem.key", readFileText(dir + "/ca.crt"), 0600);
    writeFile(dir + "/client-open.key", readFileText(dir + "/client.key"), 0644);
    mkdir((dir + "/folder.crt").c_str(), 0755);
    writeFile(dir + "/unreadable.crt", readFileText(dir + "/ca.crt"), 0000);
    const std::string good = "[broker]\nhost = " + broker.address + "\npassword = " + PASSWORD + "\n";
    struct {
        const char *label;
        std::string settingsLines;
        std::map<std::string, std::string> env;
        const char *says;
    } cases[] = {
        {"tls neither on nor off", "tls = yes\n", {}, "line 4: tls must be on or off"},
        {"tls from the environment", "", {{"ZEMTOMQTT_TLS", "ON"}}, "ZEMTOMQTT_TLS must be on or off"},
        {"port 0", "port = 0\n", {}, "line 4: port must be a port number from 1 to 65535"},
        {"port 65536", "port = 65536\n", {}, "port must be a port number from 1 to 65535"},
        {"port not a number", "", {{"ZEMTOMQTT_PORT", "88x3"}}, "ZEMTOMQTT_PORT must be a port number"},
        {"cafile missing", "tls = on\ncafile = nothing.crt\n", {}, "cafile @DIR@/nothing.crt: no such file"},
        {"cafile a folder", "tls = on\ncafile = folder.crt\n", {}, "not a regular file"},
        {"cafile not PEM", "tls = on\ncafile = not-pem.crt\n", {}, "not a PEM file of CA certificates"},
        {"certfile not PEM", "tls = on\ncafile = ca.crt\ncertfile = not-pem.crt\nkeyfile = client.key\n", {},
         "certfile @DIR@/not-pem.crt: not a PEM certificate"},
        {"keyfile not PEM", "tls = on\ncafile = ca.crt\ncertfile = client.crt\nkeyfile = not-pem.key\n", {},
         "not a PEM private key"},
        {"key of another certificate", "tls = on\ncafile = ca.crt\ncertfile = client.crt\nkeyfile = other.key\n", {},
         "does not match the certificate"},
        {"encrypted key", "tls = on\ncafile = ca.crt\ncertfile = client.crt\nkeyfile = client-encrypted.key\n", {},
         "encrypted"},
        {"key readable by others", "tls = on\ncafile = ca.crt\ncertfile = client.crt\nkeyfile = client-open.key\n", {},
         "chmod 600 @DIR@/client-open.key"},
        {"certfile alone", "tls = on\ncafile = ca.crt\ncertfile = client.crt\n", {}, "certfile and keyfile go together"},
        {"keyfile alone", "tls = on\n", {{"ZEMTOMQTT_KEYFILE", "@DIR@/client.key"}}, "certfile and keyfile go together"},
        {"cafile with tls off", "cafile = ca.crt\n", {}, "only with tls = on"},
        {"settings path too long", "", {{"ZEMTOMQTT_CONFIG", std::string(5000, 'x')}},
         "ZEMTOMQTT_CONFIG is longer than"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        size_t i = &c - cases;
        std::string path = dir + "/tls-" + std::to_string(i) + ".ini";
        writeFile(path, good + c.settingsLines, 0600);
        std::map<std::string, std::string> env = {{"ZEMTOMQTT_CONFIG", path}};
        for (const auto &kv : c.env)
            env[kv.first] = kv.second;
        for (auto &kv : env)
            for (size_t at = kv.second.find("@DIR@"); at != std::string::npos; at = kv.second.find("@DIR@"))
                kv.second.replace(at, 5, dir);
        std::string says = c.says;
        for (size_t at = says.find("@DIR@"); at != std::string::npos; at = says.find("@DIR@"))
            says.replace(at, 5, dir);
        Program *p = start({"R61TLSSET", exe}, env);
        ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
        EXPECT_TRUE(WIFEXITED(p->status) && WEXITSTATUS(p->status) == 2) << p->status;
        std::string text = programText(*p);
        // A name too long to be a path names no file.
        bool named = env["ZEMTOMQTT_CONFIG"] == path;
        EXPECT_EQ(countOf(text, "\n"), named ? 4 : 3) << text;
        EXPECT_EQ(countOf(text, named ? "\nsettings file: " + path + " (named by ZEMTOMQTT_CONFIG)\nsettings: "
                                      : "/+\nsettings: "),
                  1)
            << text;
        EXPECT_NE(text.find(says), std::string::npos) << text;
    }
    // The unreadable cafile: root reads any file, so run as nobody, who may
    // not (and who may not read the test's settings either: from the
    // environment).
    if (geteuid() == 0) {
        // Nor, in a checkout in a private folder, the settings file beside
        // the binary: one of its own, with nothing in it.
        std::string empty = dir + "/nobody.ini";
        writeFile(empty, "[broker]\n", 0644);
        programs.emplace_back();
        Program *p = &programs.back();
        programStartVia(p, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"},
                        {"R61TLSSET", exe},
                        {{"ZEMTOMQTT_CONFIG", empty},
                         {"ZEMTOMQTT_HOST", broker.address},
                         {"ZEMTOMQTT_TLS", "on"},
                         {"ZEMTOMQTT_CAFILE", dir + "/unreadable.crt"}},
                        dir + "/unreadable-out.txt");
        ASSERT_TRUE(programWaitExit(p));
        EXPECT_TRUE(WIFEXITED(p->status) && WEXITSTATUS(p->status) == 2) << p->status;
        EXPECT_NE(programText(*p).find("cafile " + dir + "/unreadable.crt: cannot read it: Permission denied"),
                  std::string::npos)
            << programOutput(*p);
    }
    EXPECT_EQ(tlsConnections(brokerLog()), 0) << brokerLog();
}
