// ZemtoMqtt --check, --version and --help: the real binary against a real
// mosquitto (logins, TLS), against listeners of the test's own that never
// answer, and beside a real instance of the program.  A subscription that
// the broker's access rules refuse is in access_rules_test.cpp.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "run/settings.h"
#include "support/broker.h"
#include "support/process.h"
#include "tls_pki.h"

#define CHECK_FIRST_OCTET 2
#define CHECK_LAST_OCTET 99

static const char PASSWORD[] = "Ck4%wz7Q";
// The check's whole time and then some.
static const int CHECK_END_MS = 30000;

// Where the check is sent.
enum Target {
    TO_BROKER,       // the fixture's broker, port 1883
    TO_BROKER_TLS,   // its TLS listener, port 8883
    TO_NOTHING,      // an address of the test's own where nothing listens
    TO_SILENT,       // one whose listener takes the connection and never answers
    TO_FULL,         // one whose listener's queue is full: the connection itself hangs
};

struct CheckCase {
    const char *name;
    Target target;
    std::string settingsLines;      // [broker] lines after host, user and password
    const char *password;           // NULL: the broker's
    int status;                     // the check's exit status; -1: whatever a run's is, and not 0
    std::vector<std::string> lines; // in this order in its output
};

static void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

// The lines of the check's output in turn: each found after the one before.
static ::testing::AssertionResult linesInOrder(const std::string &text,
                                               const std::vector<std::string> &lines)
{
    size_t at = 0;
    for (const std::string &line : lines) {
        size_t found = text.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "no \"" << line << "\" after offset " << at
                                                 << " in:\n" << text;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

class CheckTest : public BrokerTest {
protected:
    CheckTest() : BrokerTest("check", CHECK_FIRST_OCTET, CHECK_LAST_OCTET, PASSWORD) {}

    std::string device() const { return "R61CK" + octet; }

    // A listener of the test's own on a loopback address of its own.
    std::string ownAddress;
    int ownLock = -1;
    std::vector<int> sockets;

    void TearDown() override
    {
        for (int fd : sockets)
            close(fd);
        support::releaseAddress(&ownLock);
        BrokerTest::TearDown();
    }

    // Claims a free loopback address and, unless bare, listens on its port
    // 1883 without ever accepting; with full, its queue is filled first,
    // so that the system drops the next connection's packets.
    void ownListener(bool bare, bool full)
    {
        int start = support::octetFor(dir, CHECK_FIRST_OCTET, CHECK_LAST_OCTET);
        for (int i = 0; i <= CHECK_LAST_OCTET - CHECK_FIRST_OCTET && ownAddress.empty(); i++) {
            std::string address =
                "127.0.0." + std::to_string(CHECK_FIRST_OCTET +
                                            (start - CHECK_FIRST_OCTET + i) %
                                                (CHECK_LAST_OCTET - CHECK_FIRST_OCTET + 1));
            if (!support::claimAddress(address, &ownLock))
                continue;
            if (support::addressAnswers(address)) {
                support::releaseAddress(&ownLock);
                continue;
            }
            ownAddress = address;
        }
        ASSERT_FALSE(ownAddress.empty()) << "no free loopback address";
        if (bare)
            return;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(1883);
        inet_pton(AF_INET, ownAddress.c_str(), &at.sin_addr);
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockets.push_back(fd);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ASSERT_EQ(bind(fd, (sockaddr *)&at, sizeof at), 0) << strerror(errno);
        // The queue holds one connection more than the backlog.
        ASSERT_EQ(listen(fd, full ? 0 : 16), 0);
        for (int i = 0; full && i < 2; i++) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ASSERT_GE(c, 0);
            sockets.push_back(c);
            connect(c, (sockaddr *)&at, sizeof at);
        }
        if (full)
            sleepMs(100);  // the handshakes that fit are through
    }

    // What the first connection the listener took had sent, read once the
    // sender is gone.
    std::string firstConnectionBytes()
    {
        int c = accept4(sockets.at(0), NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0)
            return "";
        sockets.push_back(c);
        std::string bytes;
        char buf[4096];
        ssize_t n;
        while ((n = read(c, buf, sizeof buf)) > 0)
            bytes.append(buf, (size_t)n);
        return bytes;
    }

    void writeCheckSettings(const std::string &host, const char *password, const std::string &lines)
    {
        writeFile(settingsPath,
                  "[broker]\nhost = " + host + "\nuser = kobrel\npassword = " +
                      (password ? password : PASSWORD) + "\n" + lines,
                  0600);
    }

    // Runs the check to its end; its exit status, -1 when it did not exit.
    int check(Program **out, const std::vector<std::string> &args = {})
    {
        Program *p = start(args.empty() ? std::vector<std::string>{"--check", device(), exe} : args);
        *out = p;
        if (!programWaitExit(p, CHECK_END_MS)) {
            ADD_FAILURE() << "the check did not end: " << programOutput(*p);
            return -1;
        }
        return WIFEXITED(p->status) ? WEXITSTATUS(p->status) : -1;
    }

    // What a run with the same settings ends with when Q ends it after its
    // first failed connection.
    int runStatus()
    {
        Program *p = start({device(), exe});
        if (!programWaitFor(p, "connection error!\n"))
            return -1;
        programType(p, "Q");
        if (!programWaitExit(p) || !WIFEXITED(p->status))
            return -1;
        return WEXITSTATUS(p->status);
    }
};

class CheckOutcomeTest : public CheckTest, public ::testing::WithParamInterface<CheckCase> {
protected:
    void configureBroker() override
    {
        const CheckCase &c = GetParam();
        if (c.target == TO_BROKER_TLS) {
            makeTestPki(dir, CHECK_FIRST_OCTET, CHECK_LAST_OCTET);
            broker.extraConfig = tlsListenerConfig(dir, "server.crt", false);
        }
    }
};

TEST_P(CheckOutcomeTest, ReportsEachStepAndExitsAsARunWould)
{
    const CheckCase &c = GetParam();
    std::string host = broker.address;
    if (c.target == TO_NOTHING || c.target == TO_SILENT || c.target == TO_FULL) {
        ownListener(c.target == TO_NOTHING, c.target == TO_FULL);
        if (HasFatalFailure())
            return;
        host = ownAddress;
    }
    writeCheckSettings(host, c.password, c.settingsLines);
    // The check touches no process: an instance of the watched program
    // outlives it, whatever its outcome.
    pid_t w = startWatched();
    Program *p;
    int status = check(&p);
    std::string text = programText(*p);
    std::vector<std::string> lines{"ZemtoMqtt --check " + device() + " " + exe + "\n"};
    for (std::string line : c.lines) {
        for (size_t at = line.find("@HOST@"); at != std::string::npos; at = line.find("@HOST@"))
            line.replace(at, 6, host);
        for (size_t at = line.find("@DEVICE@"); at != std::string::npos; at = line.find("@DEVICE@"))
            line.replace(at, 8, device());
        lines.push_back(line);
    }
    if (c.status == -1) {
        EXPECT_NE(status, 0) << text;
        EXPECT_EQ(status, runStatus()) << text;
    } else {
        EXPECT_EQ(status, c.status) << text;
    }
    lines.push_back(status == 0 ? std::string("check: passed\n")
                                : "check: failed, exit status " + std::to_string(status) + "\n");
    EXPECT_TRUE(linesInOrder(text, lines));
    // The last line says how it ended.
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), lines.back());
    // None of the run's lines: no console handler, no connection loop.
    EXPECT_EQ(text.find("Mqtt connect ..."), std::string::npos) << text;
    EXPECT_EQ(text.find("connection error!"), std::string::npos) << text;
    EXPECT_TRUE(watchedAlive(w));
    if (c.target == TO_SILENT) {
        // The login it sent: a clean session under its own identifier, with
        // no will that a broker could publish for it.
        std::string connect = firstConnectionBytes();
        ASSERT_GE(connect.size(), 14u);
        EXPECT_EQ((unsigned char)connect[0], 0x10);  // CONNECT
        ASSERT_LT((unsigned char)connect[1], 0x80) << "a short packet's one-byte length";
        EXPECT_EQ(connect.substr(2, 7), std::string("\0\4MQTT\4", 7));  // MQTT 3.1.1
        unsigned char flags = (unsigned char)connect[9];
        EXPECT_EQ(flags & 0x04, 0) << "a will";
        EXPECT_EQ(flags & 0x02, 0x02) << "no clean session";
        EXPECT_EQ(flags & 0x80, 0x80) << "no user name";
        size_t idLength = ((unsigned char)connect[12] << 8) | (unsigned char)connect[13];
        std::string id = connect.substr(14, idLength);
        EXPECT_EQ(id.substr(id.size() - std::min<size_t>(id.size(), 3)), "chk") << id;
        EXPECT_NE(text.find("check: client id " + id + "\n"), std::string::npos) << id << "\n" << text;
    }
    // The broker saw the check's own identifier, if anyone: never a run's.
    std::regex asCheck(" as (" + device() + "[0-9A-Za-z]*) \\(");
    std::string log = brokerLog();
    for (auto it = std::sregex_iterator(log.begin(), log.end(), asCheck); it != std::sregex_iterator();
         ++it) {
        std::string id = (*it)[1];
        if (c.status == -1 && c.target == TO_BROKER)
            continue;  // the run that told its status
        EXPECT_LE(id.size(), 23u) << id;
        EXPECT_EQ(id.substr(id.size() - 3), "chk") << id;
        EXPECT_NE(text.find("check: client id " + id + "\n"), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckOutcomeTest,
    ::testing::Values(
        CheckCase{"AllGood", TO_BROKER, "", NULL, 0,
                  {"check: settings: ok (broker @HOST@ port 1883, user kobrel, TLS off)\n",
                   "check: client id @DEVICE@", "check: connect: ok (@HOST@ port 1883)\n",
                   "check: login: ok (user kobrel)\n",
                   "check: subscribe kobrel/device/@DEVICE@/+: ok (QoS 0)\n"}},
        CheckCase{"AllGoodWithTls", TO_BROKER_TLS, "tls = on\ncafile = ca.crt\n", NULL, 0,
                  {"check: settings: ok (broker @HOST@ port 8883, user kobrel, TLS on, context made)\n",
                   "check: connect: ok (@HOST@ port 8883)\n", "check: login: ok (user kobrel)\n",
                   "check: subscribe kobrel/device/@DEVICE@/+: ok (QoS 0)\n"}},
        CheckCase{"SettingsError", TO_BROKER, "colour = blue\n", NULL, 2, {"settings: "}},
        CheckCase{"TlsFileMissing", TO_BROKER_TLS, "tls = on\ncafile = none.crt\n", NULL, 2,
                  {"settings: "}},
        CheckCase{"LoginRefused", TO_BROKER, "", "wrong-pw", -1,
                  {"check: connect: ok (@HOST@ port 1883)\n",
                   "check: login: failed: Connection Refused: not authorised.\n"}},
        CheckCase{"NothingListens", TO_NOTHING, "", NULL, -1,
                  {"check: connect: failed: Connection refused\n"}},
        CheckCase{"UnverifiableBroker", TO_BROKER_TLS, "tls = on\ncafile = other-ca.crt\n", NULL, -1,
                  {"check: connect: ok (@HOST@ port 8883)\n",
                   "check: login: failed: certificate verify failed: self-signed certificate in "
                   "certificate chain\n"}},
        CheckCase{"NoAnswerToTheLogin", TO_SILENT, "", NULL, 67,
                  {"check: connect: ok (@HOST@ port 1883)\n", "check: login: no answer within 15 s\n"}},
        CheckCase{"TheConnectionHangs", TO_FULL, "", NULL, 67,
                  {"check: connect: no answer within 15 s\n"}}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

// Beside a real instance for the same device and watched program, with
// presence on: the instance stays connected and subscribed, nobody on the
// device's topics hears from the check, the watched program lives.
TEST_F(CheckTest, LeavesARunningInstanceAlone)
{
    writeCheckSettings(broker.address, NULL, "status_topic = kobrel/status/{device}\n");
    remoteSubscribe(&remote, "kobrel/device/" + device() + "/#");
    remoteSubscribe(&remote, "kobrel/status/" + device());
    pid_t w = startWatched();
    Program *run = start({device(), exe});
    ASSERT_TRUE(programWaitFor(run, "mqtt: subscribed (mid: 1): 0\r\n"));
    ASSERT_TRUE(remoteWaitFor(&remote, "kobrel/status/" + device(), "online", -1));
    // The link up: the instance watches the program from here on.
    remotePublish(&remote, "kobrel/device/" + device() + "/link", "true", false);
    ASSERT_TRUE(programWaitFor(run, "mqtt: link = true (retain=0)\n"));
    ASSERT_TRUE(remoteWaitFor(&remote, "kobrel/device/" + device() + "/link", "true", 0));
    size_t heard = remoteMessages(&remote).size();
    size_t runLines = programText(*run).size();

    Program *p;
    ASSERT_EQ(check(&p), 0) << programOutput(*p);
    EXPECT_NE(programText(*p).find("check: passed\n"), std::string::npos);
    // Still connected: it hears a command sent after the check and acts.
    remotePublish(&remote, "kobrel/device/" + device() + "/action", "disconn", false);
    EXPECT_TRUE(watchedWaitGone(w));
    ASSERT_TRUE(programWaitFor(run, "disconnZemto!\n"));
    std::string after = programText(*run).substr(runLines);
    EXPECT_EQ(after.find("connection error"), std::string::npos) << after;
    EXPECT_EQ(after.find("mqtt: disconnect"), std::string::npos) << after;
    EXPECT_EQ(after.find("mqtt: connect"), std::string::npos) << after;
    // Up to the command, the device's and the status topic's subscribers
    // heard only their own command, which reaches them on its own time.
    ASSERT_TRUE(remoteWaitFor(&remote, "kobrel/device/" + device() + "/action", "disconn", 0));
    std::vector<Received> all = remoteMessages(&remote);
    ASSERT_GT(all.size(), heard);
    EXPECT_EQ(all[heard].topic, "kobrel/device/" + device() + "/action");
    EXPECT_EQ(all[heard].payload, "disconn");
    // The instance's own announcement follows it, and nothing of the check's.
    for (size_t i = heard; i < all.size(); i++)
        EXPECT_TRUE(all[i].topic.rfind("kobrel/device/" + device() + "/", 0) == 0)
            << all[i].topic << " " << all[i].payload;
    // The broker never closed the instance's connection for the check's.
    EXPECT_EQ(brokerLog().find("already connected"), std::string::npos) << brokerLog();
}

// A device id or program name that a run refuses is refused by the check,
// with the run's line but without its box.
TEST_F(CheckTest, RefusesWhatARunRefusesWithoutABox)
{
    boxStandIn(dir);
    std::map<std::string, std::string> env = boxEnv(dir);
    env["ZEMTOMQTT_CONFIG"] = settingsPath;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--check", "R61/TB", exe},
          std::vector<std::string>{"--check", "R61TB555556666677", exe},
          std::vector<std::string>{"--check", device(), ""}}) {
        Program *p = start(args, env);
        ASSERT_TRUE(programWaitExit(p, CHECK_END_MS)) << programOutput(*p);
        ASSERT_TRUE(WIFEXITED(p->status));
        EXPECT_EQ(WEXITSTATUS(p->status), 2) << args[1];
        EXPECT_EQ(programText(*p),
                  "Error Parameter!\nZemtoMqtt --check R61TB55555 pask.exe\ncheck: failed, exit status 2\n");
    }
    EXPECT_EQ(boxCalls(dir), 0);
    // Nothing reached the broker.
    EXPECT_EQ(brokerLog().find(" as R61"), std::string::npos) << brokerLog();
}

// --version and --help: plain lines on standard output, exit 0, no box.
TEST(AboutTest, VersionAndHelpTellWhatTheBuildAndTheSettingsAre)
{
    std::string dir = makeTempDir("about");
    boxStandIn(dir);
    auto run = [&](const char *word) {
        support::SpawnRequest how;
        how.argv = {ZEMTO_BINARY, word};
        for (const auto &kv : boxEnv(dir))
            how.env.push_back(kv.first + "=" + kv.second);
        how.stderrFd = -1;
        return support::runProgram(how, E2E_DEADLINE_MS);
    };

    support::RunResult version = run("--version");
    EXPECT_TRUE(version.exited);
    EXPECT_EQ(version.status, 0);
    int major, minor, revision;
    mosquitto_lib_version(&major, &minor, &revision);
    std::ostringstream expected;
    expected << "ZemtoMqtt " << ZEMTO_EXPECTED_VERSION << "\n"
             << "libmosquitto " << major << "." << minor << "." << revision << "\n"
             << OpenSSL_version(OPENSSL_VERSION) << "\n";
    EXPECT_EQ(version.output, expected.str());

    support::RunResult help = run("--help");
    EXPECT_TRUE(help.exited);
    EXPECT_EQ(help.status, 0);
    const std::string &h = help.output;
    for (const char *usage : {"Usage: ZemtoMqtt DEVICE-ID EXE-NAME\n", "ZemtoMqtt --check DEVICE-ID EXE-NAME\n",
                              "ZemtoMqtt --version\n", "ZemtoMqtt --help\n"})
        EXPECT_NE(h.find(usage), std::string::npos) << usage << "\n" << h;
    // The settings' lines name exactly the keys of the settings table, each
    // with its variable.
    size_t from = h.find("\n  key ");
    ASSERT_NE(from, std::string::npos) << h;
    std::istringstream table(h.substr(from + 1, h.find("\n\n", from) - from - 1));
    std::string line;
    std::getline(table, line);  // the heading
    std::set<std::string> listed, keys;
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string key, variable;
        words >> key >> variable;
        listed.insert(key + " " + variable);
    }
    for (size_t i = 0; i < settingKeyCount; i++)
        keys.insert(std::string(settingKeys[i].name) + " " + settingKeys[i].envVar);
    EXPECT_EQ(listed, keys) << h;
    // Every exit status of the program has its line.
    for (const char *status : {"  0 ", "  1-31 ", "  2 ", "  64 ", "  65 ", "  66 ", "  67 ", "  80 "})
        EXPECT_NE(h.find(std::string("\n") + status), std::string::npos) << status << "\n" << h;

    EXPECT_EQ(boxCalls(dir), 0);
    removeTree(dir);
}
