#include "harness.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

extern char **environ;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

static long long nowMs(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- files -------------------------------------------------------------------

std::string makeTempDir(const std::string &tag)
{
    std::string tmpl = "/tmp/zemto-" + tag + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return "/tmp";
    }
    // Open to enter: one test runs the program as nobody on a file here.
    // The broker's files are in a folder of its own.
    chmod(buf.data(), 0755);
    return buf.data();
}

void writeFile(const std::string &path, const std::string &text, int mode)
{
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << text;
    }
    chmod(path.c_str(), (mode_t)mode);
}

void removeTree(const std::string &dir)
{
    if (dir.rfind("/tmp/zemto-", 0) != 0)
        return;
    pid_t pid = fork();
    if (pid == 0) {
        execlp("rm", "rm", "-rf", dir.c_str(), (char *)NULL);
        _exit(127);
    }
    int st;
    waitpid(pid, &st, 0);
}

static pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> *env,
                   int stdinFd, int stdoutFd, bool newSession)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&fa, stdinFd, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
        posix_spawn_file_actions_adddup2(&fa, stdoutFd, 2);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t def;
    sigemptyset(&def);
    for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE})
        sigaddset(&def, s);
    posix_spawnattr_setsigdefault(&attr, &def);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char *> av;
    for (const auto &a : argv)
        av.push_back((char *)a.c_str());
    av.push_back(NULL);
    std::vector<char *> ev;
    if (env) {
        for (const auto &e : *env)
            ev.push_back((char *)e.c_str());
        ev.push_back(NULL);
    }
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, av[0], &fa, &attr, av.data(), env ? ev.data() : environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << strerror(rc);
        return -1;
    }
    return pid;
}

int runCommand(const std::vector<std::string> &argv)
{
    int devnull = open("/dev/null", O_WRONLY);
    pid_t pid = spawn(argv, NULL, -1, devnull, false);
    close(devnull);
    if (pid < 0)
        return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int runCommandWithInput(const std::vector<std::string> &argv, const std::string &input)
{
    // Close-on-exec on both ends: the child gets the read end as its
    // standard input only, so it sees the end of the input once we close
    // the write end.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    int devnull = open("/dev/null", O_WRONLY);
    pid_t pid = spawn(argv, NULL, fds[0], devnull, false);
    close(devnull);
    close(fds[0]);
    if (pid < 0) {
        close(fds[1]);
        return -1;
    }
    // A child that stops reading early must not end the test.
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < input.size()) {
        ssize_t n = write(fds[1], input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    close(fds[1]);
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// ---- broker ------------------------------------------------------------------

std::string readFileText(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

int brokerOctetFor(const std::string &testName, int firstOctet, int lastOctet)
{
    unsigned h = 5381;
    for (unsigned char c : testName)
        h = h * 33 + c;
    return firstOctet + (int)(h % (unsigned)(lastOctet - firstOctet + 1));
}

// True when something takes connections on the address, or holds it with
// its packets dropped (a packet-drop test's broker): a blocking connect
// would wait minutes for the latter.
static bool portOpen(const std::string &address)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(1883);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    bool open = connect(s, (sockaddr *)&sa, sizeof sa) == 0;
    if (!open && errno == EINPROGRESS) {
        pollfd pfd = {s, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        if (poll(&pfd, 1, 2000) != 1)
            open = true;  // no answer at all: dropped
        else
            open = getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
    close(s);
    return open;
}

static bool brokerLaunch(Broker *b)
{
    std::string log = b->dir + "/mosquitto.log";
    // Another test's broker may answer on this address too: ours is ready
    // once its own log says it runs.
    int runningBefore = countOf(readFileText(log), " running\n");
    // Opened here, so the broker's user never needs to reach the test's folder.
    int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    b->pid = spawn({"mosquitto", "-c", b->ownDir + "/mosquitto.conf"}, NULL, -1, logFd, true);
    close(logFd);
    if (b->pid < 0)
        return false;
    long long deadline = nowMs() + 10000;
    while (nowMs() < deadline) {
        int st;
        if (waitpid(b->pid, &st, WNOHANG) == b->pid) {
            b->pid = -1;  // could not take the address
            return false;
        }
        if (countOf(readFileText(log), " running\n") > runningBefore && portOpen(b->address))
            return true;
        sleepMs(20);
    }
    kill(b->pid, SIGKILL);
    waitpid(b->pid, NULL, 0);
    b->pid = -1;
    return false;
}

// mosquitto started as root drops to its user before it reads the password
// file: the broker's folder and files belong to that user.
static void handToBroker(const std::string &path)
{
    if (geteuid() != 0)
        return;
    struct passwd *pw = getpwnam("mosquitto");
    if (pw && chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        ADD_FAILURE() << "chown " << path << ": " << strerror(errno);
}

static void brokerConfigure(Broker *b)
{
    std::string conf = "listener 1883 " + b->address +
                       "\n"
                       "allow_anonymous false\n"
                       "password_file " +
                       b->ownDir +
                       "/passwd\n"
                       "persistence false\n"
                       "max_keepalive 65535\n";
    // Further listeners name the broker's address before it is known.
    std::string extra = b->extraConfig;
    for (size_t at = extra.find("@ADDRESS@"); at != std::string::npos; at = extra.find("@ADDRESS@"))
        extra.replace(at, 9, b->address);
    conf += extra;
    writeFile(b->ownDir + "/mosquitto.conf", conf, 0600);
    handToBroker(b->ownDir + "/mosquitto.conf");
}

void brokerSetPassword(Broker *b, const std::string &password)
{
    b->password = password;
    // mosquitto_passwd hashes a plain file in place, so the password is on
    // no command line.
    std::string passwd = b->ownDir + "/passwd";
    writeFile(passwd, b->user + ":" + password + "\n", 0600);
    ASSERT_EQ(runCommand({"mosquitto_passwd", "-U", passwd}), 0) << "mosquitto_passwd";
    handToBroker(passwd);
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
    char ownDir[] = "/tmp/zemto-broker-XXXXXX";
    ASSERT_NE(mkdtemp(ownDir), nullptr) << strerror(errno);
    b->ownDir = ownDir;
    handToBroker(b->ownDir);
    brokerSetPassword(b, password);
    if (::testing::Test::HasFatalFailure())
        return;
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : dir;
    int span = lastOctet - firstOctet + 1;
    int start = brokerOctetFor(name, firstOctet, lastOctet);
    for (int i = 0; i < span; i++) {
        int octet = firstOctet + (start - firstOctet + i) % span;
        b->address = "127.0.0." + std::to_string(octet);
        if (portOpen(b->address))
            continue;  // another test's broker
        brokerConfigure(b);
        if (brokerLaunch(b))
            return;
    }
    FAIL() << "no loopback address free for a broker";
}

void brokerRestart(Broker *b)
{
    long long deadline = nowMs() + E2E_DEADLINE_MS;
    while (nowMs() < deadline) {
        if (brokerLaunch(b))
            return;
        sleepMs(100);  // the old socket may linger a moment
    }
    FAIL() << "broker did not start again on " << b->address;
}

void brokerFreeze(Broker *b)
{
    if (b->pid > 0)
        kill(b->pid, SIGSTOP);
}

void brokerThaw(Broker *b)
{
    if (b->pid > 0)
        kill(b->pid, SIGCONT);
}

void brokerStop(Broker *b)
{
    if (b->pid <= 0)
        return;
    kill(b->pid, SIGTERM);
    int st;
    waitpid(b->pid, &st, 0);
    b->pid = -1;
}

void brokerRemoveFiles(Broker *b)
{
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
    int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<std::string> argv(launcher);
    argv.push_back(p->binary.empty() ? ZEMTO_BINARY : p->binary);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> ev;
    for (const auto &kv : env)
        ev.push_back(kv.first + "=" + kv.second);
    for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH"})
        if (getenv(keep) && !env.count(keep))
            ev.push_back(std::string(keep) + "=" + getenv(keep));
    p->pid = spawn(argv, &ev, fds[0], out, true);
    close(fds[0]);
    close(out);
    p->stdinFd = fds[1];
    fcntl(p->stdinFd, F_SETFD, FD_CLOEXEC);
    ASSERT_GT(p->pid, 0);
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
    int n = 0;
    for (size_t pos = haystack.find(needle); pos != std::string::npos;
         pos = haystack.find(needle, pos + needle.size()))
        n++;
    return n;
}

bool programWaitFor(Program *p, const std::string &needle, int count, int timeoutMs)
{
    long long deadline = nowMs() + timeoutMs;
    for (;;) {
        if (countOf(programOutput(*p), needle) >= count)
            return true;
        if (nowMs() >= deadline) {
            ADD_FAILURE() << "waited in vain for " << count << " x '" << needle << "'; output:\n"
                          << programOutput(*p);
            return false;
        }
        sleepMs(10);
    }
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
    if (p->ended)
        return true;
    long long deadline = nowMs() + timeoutMs;
    for (;;) {
        if (waitpid(p->pid, &p->status, WNOHANG) == p->pid) {
            p->ended = true;
            return true;
        }
        if (nowMs() >= deadline)
            return false;
        sleepMs(10);
    }
}

bool programRunning(Program *p)
{
    if (p->ended)
        return false;
    return !programWaitExit(p, 0);
}

void programKill(Program *p)
{
    programCloseInput(p);
    if (p->pid > 0 && !p->ended) {
        kill(p->pid, SIGKILL);
        waitpid(p->pid, &p->status, 0);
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
    std::string path = dir + "/" + exeName;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        std::ifstream src("/bin/sleep", std::ios::binary);
        std::ofstream dst(path, std::ios::binary);
        dst << src.rdbuf();
        dst.close();
        chmod(path.c_str(), 0755);
    }
    int devnull = open("/dev/null", O_WRONLY);
    pid_t pid = spawn({path, "600"}, NULL, -1, devnull, false);
    close(devnull);
    // Listed under its name once exec has replaced the spawning copy.
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    long long deadline = nowMs() + E2E_DEADLINE_MS;
    while (nowMs() < deadline) {
        char target[4096];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0) {
            target[n] = 0;
            if (std::string(target) == path)
                break;
        }
        sleepMs(5);
    }
    return pid;
}

bool watchedWaitGone(pid_t pid, int timeoutMs)
{
    long long deadline = nowMs() + timeoutMs;
    for (;;) {
        int st;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (nowMs() >= deadline)
            return false;
        sleepMs(10);
    }
}

bool watchedAlive(pid_t pid)
{
    int st;
    return waitpid(pid, &st, WNOHANG) == 0;
}

void watchedKill(pid_t pid)
{
    if (pid > 0 && watchedAlive(pid)) {
        kill(pid, SIGKILL);
        waitpid(pid, NULL, 0);
    }
}
