#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "support/broker.h"
#include "support/files.h"
#include "support/process.h"

using support::nowMs;

void sleepMs(int ms) { support::sleepMs(ms); }

// ---- files -------------------------------------------------------------------

std::string makeTempDir(const std::string &tag)
{
    std::string error;
    std::string dir = support::makeTempDir(tag, &error);
    if (dir.empty()) {
        ADD_FAILURE() << error;
        return "/tmp";
    }
    // Open to enter: one test runs the program as nobody on a file here.
    // The broker's files are in a folder of its own.
    chmod(dir.c_str(), 0755);
    return dir;
}

void writeFile(const std::string &path, const std::string &text, int mode)
{
    if (!support::writeFile(path, text, mode))
        ADD_FAILURE() << "cannot write " << path;
}

std::string readFileText(const std::string &path) { return support::readFile(path); }

void removeTree(const std::string &dir)
{
    if (dir.rfind("/tmp/zemto-", 0) == 0)
        support::removeTree(dir);
}

int runCommand(const std::vector<std::string> &argv) { return runCommandWithInput(argv, ""); }

int runCommandWithInput(const std::vector<std::string> &argv, const std::string &input)
{
    support::SpawnRequest s;
    s.argv = argv;
    support::RunResult r = support::runProgram(s, -1, input);
    if (r.status == -1)
        ADD_FAILURE() << r.output;
    return r.exited ? r.status : -1;
}

// ---- broker ------------------------------------------------------------------

int brokerOctetFor(const std::string &testName, int firstOctet, int lastOctet)
{
    return support::octetFor(testName, firstOctet, lastOctet);
}

// The library's view of it: the config and password file in the broker's
// own folder, its log (standard error) in the test's folder.
static support::Broker supportBroker(const Broker *b)
{
    support::Broker s;
    s.setup.conf = b->ownDir + "/mosquitto.conf";
    s.setup.passwordFile = b->ownDir + "/passwd";
    s.setup.output = b->dir + "/mosquitto.log";
    s.setup.settings = "max_keepalive 65535\n" + b->extraConfig;
    s.address = b->address;
    s.pid = b->pid;
    return s;
}

void brokerSetPassword(Broker *b, const std::string &password)
{
    b->password = password;
    std::string error;
    ASSERT_TRUE(support::brokerWritePasswords(b->ownDir + "/passwd", b->user, password, &error))
        << error;
}

void brokerStart(Broker *b, const std::string &dir, int firstOctet, int lastOctet,
                 const std::string &user, const std::string &password)
{
    b->dir = dir;
    b->user = user;
    b->password = password;
    b->pid = -1;
    // A folder of the broker's own, private to its user: the test's folder
    // may be one that user cannot enter.
    std::string error;
    b->ownDir = support::brokerMakeDir("broker", &error);
    ASSERT_FALSE(b->ownDir.empty()) << error;
    brokerSetPassword(b, password);
    if (::testing::Test::HasFatalFailure())
        return;
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : dir;
    support::Broker s = supportBroker(b);
    bool started = support::brokerStartInRange(&s, firstOctet, lastOctet,
                                               brokerOctetFor(name, firstOctet, lastOctet), &error);
    b->address = s.address;
    b->pid = s.pid;
    b->addressLock = s.addressLock;
    ASSERT_TRUE(started) << error;
}

void brokerRestart(Broker *b)
{
    support::Broker s = supportBroker(b);
    std::string error;
    // The old socket may linger a moment.
    bool started = support::waitUntil([&] { return support::brokerRelaunch(&s, &error); },
                                      E2E_DEADLINE_MS, 100);
    b->pid = s.pid;
    ASSERT_TRUE(started) << "broker did not start again on " << b->address << ": " << error;
}

void brokerFreeze(Broker *b)
{
    support::Broker s = supportBroker(b);
    support::brokerFreeze(&s);
}

void brokerThaw(Broker *b)
{
    support::Broker s = supportBroker(b);
    support::brokerThaw(&s);
}

void brokerStop(Broker *b)
{
    support::Broker s = supportBroker(b);
    support::brokerStop(&s);
    b->pid = -1;
}

void brokerRemoveFiles(Broker *b)
{
    support::releaseAddress(&b->addressLock);
    if (b->ownDir.rfind("/tmp/zemto-broker-", 0) == 0)
        removeTree(b->ownDir);
    b->ownDir.clear();
}

// ---- remote side -------------------------------------------------------------

static void remoteOnConnect(struct mosquitto *, void *obj, int rc)
{
    Remote *r = (Remote *)obj;
    std::lock_guard<std::mutex> g(r->lock);
    r->connected = rc == 0;
}

static void remoteOnMessage(struct mosquitto *, void *obj, const struct mosquitto_message *m)
{
    Remote *r = (Remote *)obj;
    std::lock_guard<std::mutex> g(r->lock);
    r->messages.push_back(
        Received{m->topic, std::string((const char *)m->payload, (size_t)m->payloadlen), m->retain});
}

static void remoteOnPublish(struct mosquitto *, void *obj, int)
{
    (void)obj;
}

void remoteConnect(Remote *r, const Broker &b, const std::string &clientId)
{
    static bool initialised = (mosquitto_lib_init(), true);
    (void)initialised;
    r->connected = false;
    r->mosq = mosquitto_new(clientId.c_str(), true, r);
    ASSERT_NE(r->mosq, nullptr);
    mosquitto_connect_callback_set(r->mosq, remoteOnConnect);
    mosquitto_message_callback_set(r->mosq, remoteOnMessage);
    mosquitto_publish_callback_set(r->mosq, remoteOnPublish);
    mosquitto_username_pw_set(r->mosq, b.user.c_str(), b.password.c_str());
    ASSERT_EQ(mosquitto_connect(r->mosq, b.address.c_str(), 1883, 30), MOSQ_ERR_SUCCESS);
    ASSERT_EQ(mosquitto_loop_start(r->mosq), MOSQ_ERR_SUCCESS);
    long long deadline = nowMs() + E2E_DEADLINE_MS;
    while (nowMs() < deadline) {
        {
            std::lock_guard<std::mutex> g(r->lock);
            if (r->connected)
                return;
        }
        sleepMs(10);
    }
    FAIL() << "remote side could not connect to " << b.address;
}

void remoteSubscribe(Remote *r, const std::string &filter)
{
    ASSERT_EQ(mosquitto_subscribe(r->mosq, NULL, filter.c_str(), 1), MOSQ_ERR_SUCCESS);
    // A round trip through the broker: once this comes back, the
    // subscription stands.
    std::string probe = "zemto-test/probe/" + std::to_string(getpid()) + "/" +
                        std::to_string(nowMs()) + "/" + std::to_string((uintptr_t)r);
    ASSERT_EQ(mosquitto_subscribe(r->mosq, NULL, probe.c_str(), 1), MOSQ_ERR_SUCCESS);
    long long deadline = nowMs() + E2E_DEADLINE_MS;
    while (nowMs() < deadline) {
        mosquitto_publish(r->mosq, NULL, probe.c_str(), 1, "p", 1, false);
        if (remoteWaitFor(r, probe, "p", -1, 200))
            return;
    }
    FAIL() << "subscription of " << filter << " not confirmed";
}

void remotePublish(Remote *r, const std::string &topic, const std::string &payload, bool retain)
{
    int mid = 0;
    ASSERT_EQ(mosquitto_publish(r->mosq, &mid, topic.c_str(), (int)payload.size(), payload.data(),
                                1, retain),
              MOSQ_ERR_SUCCESS);
}

bool remoteWaitFor(Remote *r, const std::string &topic, const std::string &payload, int retain,
                   int timeoutMs)
{
    long long deadline = nowMs() + timeoutMs;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(r->lock);
            for (const Received &m : r->messages)
                if (m.topic == topic && m.payload == payload && (retain < 0 || m.retain == (retain != 0)))
                    return true;
        }
        if (nowMs() >= deadline)
            return false;
        sleepMs(10);
    }
}

std::vector<Received> remoteMessages(Remote *r)
{
    std::lock_guard<std::mutex> g(r->lock);
    return r->messages;
}

void remoteDisconnect(Remote *r)
{
    if (!r->mosq)
        return;
    mosquitto_disconnect(r->mosq);
    mosquitto_loop_stop(r->mosq, true);
    mosquitto_destroy(r->mosq);
    r->mosq = NULL;
}

// ---- the program -------------------------------------------------------------

void programStart(Program *p, const std::vector<std::string> &args,
                  const std::map<std::string, std::string> &env, const std::string &outputPath)
{
    programStartVia(p, {}, args, env, outputPath);
}

void programStartVia(Program *p, const std::vector<std::string> &launcher,
                     const std::vector<std::string> &args,
                     const std::map<std::string, std::string> &env, const std::string &outputPath)
{
    p->ended = false;
    p->status = 0;
    p->outputPath = outputPath;
    int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    support::SpawnRequest s;
    s.argv = launcher;
    s.argv.push_back(p->binary.empty() ? ZEMTO_BINARY : p->binary);
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    for (const auto &kv : env)
        s.env.push_back(kv.first + "=" + kv.second);
    for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH"})
        if (getenv(keep) && !env.count(keep))
            s.env.push_back(std::string(keep) + "=" + getenv(keep));
    s.stdinFd = fds[0];
    s.stdoutFd = out;
    s.newSession = true;
    std::string error;
    p->pid = support::startProcess(s, &error);
    close(fds[0]);
    close(out);
    p->stdinFd = fds[1];
    ASSERT_GT(p->pid, 0) << error;
}

std::string programOutput(const Program &p) { return readFileText(p.outputPath); }

std::string programText(const Program &p)
{
    static const std::regex prefix(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )");
    std::string out = programOutput(p);
    std::string text;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        end = end == std::string::npos ? out.size() : end + 1;
        std::string line = out.substr(pos, end - pos);
        pos = end;
        if (line == "\n") {
            text += line;  // the blank line of a "\n\n" message
            continue;
        }
        std::smatch m;
        if (std::regex_search(line, m, prefix, std::regex_constants::match_continuous)) {
            text += line.substr(m.length());
        } else if (line.find("runtime error") != std::string::npos ||
                   line.find("Sanitizer") != std::string::npos) {
            ADD_FAILURE() << "sanitizer: " << line;
            text += line;
        } else {
            ADD_FAILURE() << "line without time prefix: " << line;
            text += line;
        }
    }
    return text;
}

int countOf(const std::string &haystack, const std::string &needle)
{
    return support::countOf(haystack, needle);
}

bool programWaitFor(Program *p, const std::string &needle, int count, int timeoutMs)
{
    if (support::waitForCount(p->outputPath, needle, count, timeoutMs))
        return true;
    ADD_FAILURE() << "waited in vain for " << count << " x '" << needle << "'; output:\n"
                  << programOutput(*p);
    return false;
}

void programType(Program *p, const std::string &keys)
{
    ASSERT_EQ(write(p->stdinFd, keys.data(), keys.size()), (ssize_t)keys.size());
}

void programCloseInput(Program *p)
{
    if (p->stdinFd >= 0)
        close(p->stdinFd);
    p->stdinFd = -1;
}

bool programWaitExit(Program *p, int timeoutMs)
{
    if (!p->ended)
        p->ended = support::waitChild(p->pid, timeoutMs, &p->status);
    return p->ended;
}

bool programRunning(Program *p) { return !programWaitExit(p, 0); }

void programKill(Program *p)
{
    programCloseInput(p);
    if (p->pid > 0 && !p->ended) {
        support::killChild(p->pid, &p->status);
        p->ended = true;
    }
}

DefaultRunTurn::DefaultRunTurn()
{
    fd = open("/tmp/zemto-tests-default-run.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 || flock(fd, LOCK_EX) != 0)
        ADD_FAILURE() << "cannot take the default run's turn: " << strerror(errno);
}

DefaultRunTurn::~DefaultRunTurn()
{
    if (fd >= 0)
        close(fd);
}

// ---- watched processes -------------------------------------------------------

pid_t watchedStart(const std::string &dir, const std::string &exeName)
{
    std::string error;
    pid_t pid = support::startWatched(dir + "/" + exeName, "600", &error);
    EXPECT_GT(pid, 0) << error;
    return pid;
}

bool watchedWaitGone(pid_t pid, int timeoutMs) { return support::waitChild(pid, timeoutMs); }

bool watchedAlive(pid_t pid) { return support::childRunning(pid); }

void watchedKill(pid_t pid) { support::killChild(pid); }
