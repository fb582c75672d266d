// TLS to the broker from the Windows program: the broker's certificate is
// checked against the deployment's CA file or against the Windows ROOT
// store, with a client certificate where the broker wants one; a broker
// that fails the check, and a plain listener, are refused while the run
// goes on.  The broker also listens in plain MQTT on 1883, for the test's
// remote side; the program's own sessions are checked to come in on the
// TLS listener.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "harness/fixture.h"

namespace e2e {
namespace {

enum class Trust {
    CaFileInEnvironment,   // ZEMTOMQTT_CAFILE, a full Windows path
    CaFileInSettingsFile,  // cafile in ZemtoMqtt.ini, relative to its folder
    RootStore,             // no cafile: the Windows ROOT store
    RootStoreDistrusted,   // the same, the CA also among the distrusted ("Disallowed")
};

struct TlsCase {
    const char *name;
    Trust trust;
    bool trustedCa;             // false: the CA offered did not sign the broker's certificate
    const char *certifiedFor;   // the broker certificate's address; empty: the broker's
    bool brokerWantsClientCertificate;
    bool clientCertificate;     // certfile and keyfile given
    const char *port;           // ZEMTOMQTT_PORT; empty: the default, 8883 with TLS
    const char *brokerLogs;     // refused: why, as the broker logs it
};

// Named in test listings by its case name.
std::ostream &operator<<(std::ostream &out, const TlsCase &c) { return out << c.name; }

// The listener port of every connection the broker logged for a client
// other than the test's own remote side: mosquitto names the source and the
// listener's port in one line and the source and client id in the next.
std::vector<std::string> programConnectionPorts(const std::string &brokerLog)
{
    const std::string connection = "New connection from ", client = "New client connected from ";
    std::map<std::string, std::string> portOfSource;
    std::vector<std::string> ports;
    std::istringstream lines(brokerLog);
    std::string line;
    while (std::getline(lines, line)) {
        size_t at = line.find(connection);
        if (at != std::string::npos) {
            std::string rest = line.substr(at + connection.size());
            size_t on = rest.find(" on port ");
            if (on != std::string::npos)
                portOfSource[rest.substr(0, on)] = rest.substr(on + 9, rest.find('.', on) - on - 9);
            continue;
        }
        at = line.find(client);
        if (at == std::string::npos)
            continue;
        std::string rest = line.substr(at + client.size());
        size_t as = rest.find(" as ");
        if (as == std::string::npos)
            continue;
        std::string id = rest.substr(as + 4);
        if (id.rfind("remote-side", 0) == 0)
            continue;
        auto found = portOfSource.find(rest.substr(0, as));
        ports.push_back(found == portOfSource.end() ? "?" : found->second);
    }
    return ports;
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

class TlsRun : public WindowsRun, public ::testing::WithParamInterface<TlsCase> {
protected:
    bool wantsTlsBroker() const override { return true; }
    void configureTls(TlsListener *tls) const override
    {
        tls->certifiedFor = GetParam().certifiedFor;
        tls->requireCertificate = GetParam().brokerWantsClientCertificate;
        // So that where the CryptoAPI checks the chain (a root the store
        // read at start lacks), wine's name check does not refuse it first:
        // a refusal then stands for the root alone.
        tls->addressAsDnsName = true;
    }

    // Puts the case's trust in place and returns the program's environment.
    EnvChanges prepareTrust(const TlsCase &c)
    {
        TestCa offered = ca_;
        if (!c.trustedCa)
            offered = makeCa(dir_ + "/other-ca", "ZemtoMqtt test CA");  // same name, other key
        EnvChanges env = wineEnv(c.trust != Trust::CaFileInSettingsFile);
        switch (c.trust) {
        case Trust::CaFileInEnvironment:
            copyInto(offered.pem, appDir_ + "/ca.pem");
            env["ZEMTOMQTT_TLS"] = "on";
            env["ZEMTOMQTT_CAFILE"] = "C:\\ZemtoMqtt\\ca.pem";
            break;
        case Trust::CaFileInSettingsFile:
            makeDirs(appDir_ + "/certs");
            copyInto(offered.pem, appDir_ + "/certs/ca.pem");
            writeFile(appDir_ + "/ZemtoMqtt.ini",
                      "[broker]\r\nhost = " + broker_.address() + "\r\nuser = " + broker_.user() +
                          "\r\npassword = " + broker_.password() +
                          "\r\ntls = on\r\ncafile = certs\\ca.pem\r\n");
            // Private to its owner, as the program wants a file with the
            // password (wine makes the access list from the Unix mode).
            chmod((appDir_ + "/ZemtoMqtt.ini").c_str(), 0600);
            break;
        case Trust::RootStore:
        case Trust::RootStoreDistrusted:
            // Without the helper the ROOT store holds what wine brings
            // along, the Linux system's public CAs, and not this one.
            if (c.trustedCa)
                addToStore(offered, "ROOT");
            if (c.trust == Trust::RootStoreDistrusted)
                addToStore(offered, "Disallowed");
            env["ZEMTOMQTT_TLS"] = "on";
            break;
        }
        if (c.port[0])
            env["ZEMTOMQTT_PORT"] = c.port;
        if (c.clientCertificate) {
            makeClientCertificate(ca_, dir_ + "/client");
            copyInto(dir_ + "/client/client.pem", appDir_ + "/client.pem");
            copyInto(dir_ + "/client/client.key", appDir_ + "/client.key");
            // The key is the program's secret: readable by its owner alone.
            chmod((appDir_ + "/client.key").c_str(), 0600);
            env["ZEMTOMQTT_CERTFILE"] = "C:\\ZemtoMqtt\\client.pem";
            env["ZEMTOMQTT_KEYFILE"] = "C:\\ZemtoMqtt\\client.key";
        }
        return env;
    }

    static void copyInto(const std::string &from, const std::string &to)
    {
        RunResult cp = run({"cp", from, to});
        if (cp.status != 0)
            throw std::runtime_error("cp " + from + ": " + cp.output);
    }

    // One of the machine's certificate stores, as an administrator fills it.
    void addToStore(const TestCa &ca, const std::string &store)
    {
        copyInto(addRootExe(), prefix_.driveC() + "/add_root.exe");
        copyInto(ca.der, prefix_.driveC() + "/test-ca.der");
        RunResult r = run({kWine, prefix_.driveC() + "/add_root.exe", "C:\\test-ca.der", store},
                          wineEnv());
        if (r.status != 0)
            throw std::runtime_error("add_root.exe: " + r.output);
    }
};

class TlsAccepted : public TlsRun {};
class TlsRefused : public TlsRun {};

TEST_P(TlsAccepted, ConnectsSubscribesAndActsOnRemoteDisconn)
{
    EnvChanges env = prepareTrust(GetParam());
    Remote remote(broker_, "remote-side", deviceTopic(kDevice, "#"));
    Child pask = startPask();
    Child zemto = Child::start({kWine, appDir_ + "/ZemtoMqtt.exe", kDevice, "pask.exe"}, env,
                               appDir_, zemtoLogPath());
    ASSERT_TRUE(waitForLog("mqtt: subscribed")) << zemtoLog();
    std::vector<std::string> ports = programConnectionPorts(broker_.log());
    ASSERT_FALSE(ports.empty()) << broker_.log();
    for (const auto &port : ports)
        EXPECT_EQ(port, "8883") << broker_.log();

    remote.publish(deviceTopic(kDevice, "action"), "disconn");
    std::string box = display_.waitForWindow(kWarningTitle, kEventLimit);
    ASSERT_FALSE(box.empty()) << "no window titled Warning appeared\n" << zemtoLog();
    EXPECT_TRUE(pask.running());
    ASSERT_TRUE(display_.clickOk(box, kWarningTitle, kEventLimit));
    ASSERT_TRUE(pask.waitExit(kEventLimit)) << pask.describe() << " still runs";
    EXPECT_EQ(pask.exitStatus(), 0);
    // The program's own report travels back over the TLS connection.
    EXPECT_TRUE(remote.waitFor(deviceTopic(kDevice, "link"), "false", kEventLimit)) << zemtoLog();
    EXPECT_TRUE(zemto.running());
}

// The program in a console window of its own, so that Q can be typed into
// it; cmd keeps a copy of what it writes.
TEST_P(TlsRefused, HandshakeFailsTheRunGoesOnAndQQuits)
{
    EnvChanges env = prepareTrust(GetParam());
    std::string consoleLog = appDir_ + "/console.log";
    std::string line = std::string("ZemtoMqtt.exe ") + kDevice + " pask.exe > console.log";
    Child console = Child::start({kWine, "wineconsole.exe", "cmd.exe", "/c", line}, env, appDir_,
                                 dir_ + "/wineconsole.log");
    // Failed attempts, again and again: the run retries as with any broker
    // it cannot reach.
    ASSERT_TRUE(waitUntil([&] { return count(readFile(consoleLog), "connection error!") >= 3; },
                          kEventLimit))
        << readFile(consoleLog);
    EXPECT_TRUE(console.running());
    std::string log = readFile(consoleLog);
    EXPECT_EQ(log.find("mqtt: subscribed"), std::string::npos) << log;
    // None of the attempts became an MQTT session: the broker took no
    // CONNECT, so no password either; it tells why.
    std::string brokerLog = broker_.log();
    EXPECT_EQ(brokerLog.find("New client connected"), std::string::npos) << brokerLog;
    EXPECT_NE(brokerLog.find(GetParam().brokerLogs), std::string::npos) << brokerLog;

    std::string window = display_.waitForWindow("cmd\\.exe$", kEventLimit);
    ASSERT_FALSE(window.empty()) << "no console window";
    display_.type(window, "q");
    ASSERT_TRUE(console.waitExit(kEventLimit)) << readFile(consoleLog);
    log = readFile(consoleLog);
    EXPECT_NE(log.find("quit key press!"), std::string::npos) << log;
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log.substr(log.size() - 5), "exit\n") << log;
}

// A root that reaches the Windows store while the program runs, as one
// that Windows fetches the first time a chain needs it: the attempts before
// are refused, a later one, in the same run, is taken.  The CryptoAPI's own
// check of the broker's chain finds it; OpenSSL's store read at start never
// held it.
class TlsRootLater : public WindowsRun {
protected:
    bool wantsTlsBroker() const override { return true; }
    void configureTls(TlsListener *tls) const override { tls->addressAsDnsName = true; }
};

TEST_F(TlsRootLater, ARootAddedToTheStoreDuringTheRunIsTakenWithoutARestart)
{
    Remote remote(broker_, "remote-side", deviceTopic(kDevice, "#"));
    EnvChanges env = wineEnv();
    env["ZEMTOMQTT_TLS"] = "on";
    Child zemto = Child::start({kWine, appDir_ + "/ZemtoMqtt.exe", kDevice, "pask.exe"}, env, appDir_,
                               zemtoLogPath());
    ASSERT_TRUE(waitUntil([&] { return count(zemtoLog(), "connection error!") >= 3; }, kEventLimit))
        << zemtoLog();
    // The broker sends the CA along with its own certificate.
    EXPECT_NE(zemtoLog().find("certificate verify failed: self-signed certificate in certificate chain"),
              std::string::npos)
        << zemtoLog();
    EXPECT_EQ(zemtoLog().find("mqtt: subscribed"), std::string::npos) << zemtoLog();

    RunResult cp = run({"cp", addRootExe(), prefix_.driveC() + "/add_root.exe"});
    ASSERT_EQ(cp.status, 0) << cp.output;
    cp = run({"cp", ca_.der, prefix_.driveC() + "/test-ca.der"});
    ASSERT_EQ(cp.status, 0) << cp.output;
    RunResult added = run({kWine, prefix_.driveC() + "/add_root.exe", "C:\\test-ca.der", "ROOT"}, wineEnv());
    ASSERT_EQ(added.status, 0) << added.output;

    ASSERT_TRUE(waitForLog("mqtt: subscribed")) << zemtoLog();
    EXPECT_TRUE(zemto.running());
    std::vector<std::string> ports = programConnectionPorts(broker_.log());
    ASSERT_FALSE(ports.empty()) << broker_.log();
    for (const auto &port : ports)
        EXPECT_EQ(port, "8883") << broker_.log();
    // The session works: the program's announcement comes back over it.
    Child pask = startPask();
    remote.publish(deviceTopic(kDevice, "action"), "disconn");
    std::string box = display_.waitForWindow(kWarningTitle, kEventLimit);
    ASSERT_FALSE(box.empty()) << zemtoLog();
    EXPECT_TRUE(remote.waitFor(deviceTopic(kDevice, "link"), "false", kEventLimit)) << zemtoLog();
}

const auto caseName = [](const auto &info) { return std::string(info.param.name); };

// name, trust, trusted CA, certified for, broker wants a client certificate,
// client certificate given, port, what the broker logs of a refusal.
INSTANTIATE_TEST_SUITE_P(
    Trust, TlsAccepted,
    ::testing::Values(
        TlsCase{"CaFileInEnvironment", Trust::CaFileInEnvironment, true, "", false, false, "", ""},
        TlsCase{"CaFileInSettingsFile", Trust::CaFileInSettingsFile, true, "", false, false, "", ""},
        TlsCase{"RootStoreWithTestCa", Trust::RootStore, true, "", false, false, "", ""},
        TlsCase{"ClientCertificate", Trust::CaFileInEnvironment, true, "", true, true, "", ""}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Trust, TlsRefused,
    ::testing::Values(
        // A CA of the same name and another key: the signature does not hold.
        TlsCase{"UntrustedCaFile", Trust::CaFileInEnvironment, false, "", false, false, "",
                "alert unknown ca"},
        TlsCase{"RootStoreWithoutTestCa", Trust::RootStore, false, "", false, false, "",
                "alert unknown ca"},
        // In ROOT and among the distrusted: distrust wins, as in Windows.
        TlsCase{"RootStoreTestCaDistrusted", Trust::RootStoreDistrusted, true, "", false, false,
                "", "alert unknown ca"},
        // Signed by the trusted CA, for an address the program was not given.
        TlsCase{"CertificateForAnotherAddress", Trust::RootStore, true, "127.0.0.99", false,
                false, "", "alert bad certificate"},
        TlsCase{"NoClientCertificate", Trust::CaFileInEnvironment, true, "", true, false, "",
                "peer did not return a certificate"},
        // The plain listener: the program's TLS hello is no MQTT packet, and
        // it never falls back to sending its CONNECT in the clear.
        TlsCase{"PlainListener", Trust::CaFileInEnvironment, true, "", false, false, "1883",
                "disconnected due to protocol error"}),
    caseName);

}  // namespace
}  // namespace e2e
