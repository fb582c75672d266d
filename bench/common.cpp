#include "common.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

extern char **environ;

namespace bench {

int64_t nowNs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void sleepMs(double ms)
{
    if (ms <= 0)
        return;
    struct timespec ts;
    ts.tv_sec = (time_t)(ms / 1000);
    ts.tv_nsec = (long)((ms - (double)ts.tv_sec * 1000) * 1e6);
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// ---- child processes --------------------------------------------------------

static std::mutex childLock;
static std::set<pid_t> children;

pid_t spawnProcess(const SpawnRequest &req)
{
    std::vector<char *> argv;
    for (const std::string &a : req.argv)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &e : req.env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    char **env = req.env.empty() ? environ : envp.data();

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        if (req.newSession)
            setsid();
        int devnull = open("/dev/null", O_RDWR);
        int in = req.stdinFd >= 0 ? req.stdinFd : devnull;
        int out = req.stdoutFd >= 0 ? req.stdoutFd : devnull;
        int err = req.stderrFd == -2 ? out : (req.stderrFd >= 0 ? req.stderrFd : devnull);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (int fd : req.closeInChild)
            close(fd);
        execvpe(argv[0], argv.data(), env);
        int e = errno;
        (void)!write(report[1], &e, sizeof e);
        _exit(127);
    }
    close(report[1]);
    int e = 0;
    ssize_t n;
    do {
        n = read(report[0], &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n > 0) {
        waitpid(pid, nullptr, 0);
        fprintf(stderr, "bench: cannot start %s: %s\n", argv[0], strerror(e));
        return -1;
    }
    std::lock_guard<std::mutex> g(childLock);
    children.insert(pid);
    return pid;
}

void forgetChild(pid_t pid)
{
    std::lock_guard<std::mutex> g(childLock);
    children.erase(pid);
}

void killChild(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    forgetChild(pid);
}

bool waitChild(pid_t pid, double timeoutMs, int *status)
{
    int64_t end = nowNs() + (int64_t)(timeoutMs * 1e6);
    for (;;) {
        int st;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            if (status)
                *status = st;
            forgetChild(pid);
            return true;
        }
        if (r < 0 && errno != EINTR) {
            forgetChild(pid);
            return true;
        }
        if (nowNs() > end)
            return false;
        sleepMs(1);
    }
}

void cleanUpChildren(void)
{
    std::set<pid_t> left;
    {
        std::lock_guard<std::mutex> g(childLock);
        left.swap(children);
    }
    for (pid_t pid : left)
        kill(pid, SIGKILL);
    for (pid_t pid : left)
        waitpid(pid, nullptr, 0);
}

std::vector<std::string> zemtoEnvironment(const Options &o, const std::string &address)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string v = *e;
        if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            v.rfind("ZEMTOMQTT_", 0) == 0)
            continue;
        env.push_back(v);
    }
    env.push_back("ZEMTOMQTT_HOST=" + address);
    env.push_back("ZEMTOMQTT_USER=" + o.user);
    // The password from a private settings file of our own, never from the
    // environment; it also keeps a ZemtoMqtt.ini lying beside the binary
    // from changing what is measured.
    env.push_back("ZEMTOMQTT_CONFIG=" + o.work + "/zemto.ini");
    return env;
}

int64_t waitGoneNs(pid_t pid, double timeoutMs)
{
    int fd = (int)syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0)
        return -1;
    struct pollfd p = {fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, (int)timeoutMs);
    } while (r < 0 && errno == EINTR);
    int64_t at = nowNs();
    close(fd);
    return r > 0 ? at : -1;
}

// ---- broker -----------------------------------------------------------------

static bool accepts(const std::string &address)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(1883);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    bool ok = connect(s, (struct sockaddr *)&a, sizeof a) == 0;
    close(s);
    return ok;
}

bool brokerStart(const Options &o, const std::string &address, Broker *b, int64_t *listeningAtNs,
                 const std::string &extraConfig)
{
    b->address = address;
    b->conf = o.brokerDir + "/broker-" + address + ".conf";
    std::string conf;
    conf += "listener 1883 " + address + "\n";
    conf += "allow_anonymous false\n";
    conf += "password_file " + o.brokerDir + "/passwd\n";
    conf += "persistence false\n";
    conf += "max_connections -1\n";
    conf += "max_queued_messages 1000\n";
    conf += "log_dest file " + o.brokerDir + "/broker-" + address + ".log\n";
    conf += "log_type error\nlog_type warning\nlog_type notice\n";
    conf += "connection_messages false\n";
    conf += extraConfig;
    // The broker reads its configuration before it drops to its user, and
    // creates its log in its own folder after.
    if (!writeFile(b->conf, conf, 0600))
        return false;
    std::string log = o.brokerDir + "/broker-" + address + ".log";

    SpawnRequest s;
    s.argv = {o.mosquitto, "-c", b->conf};
    b->pid = spawnProcess(s);
    if (b->pid < 0)
        return false;
    FILE *pids = fopen((o.work + "/pids").c_str(), "a");
    if (pids) {
        fprintf(pids, "%d\n", (int)b->pid);
        fclose(pids);
    }
    int64_t end = nowNs() + 10000000000LL;
    while (nowNs() < end) {
        if (accepts(address)) {
            if (listeningAtNs)
                *listeningAtNs = nowNs();
            return true;
        }
        if (waitChild(b->pid, 0)) {
            fprintf(stderr, "bench: broker on %s ended at start; see %s\n", address.c_str(),
                    log.c_str());
            b->pid = -1;
            return false;
        }
        sleepMs(1);
    }
    fprintf(stderr, "bench: broker on %s does not accept connections\n", address.c_str());
    return false;
}

void brokerStop(Broker *b)
{
    if (b->pid <= 0)
        return;
    kill(b->pid, SIGTERM);
    if (!waitChild(b->pid, 5000))
        killChild(b->pid);
    b->pid = -1;
}

// ---- remote side --------------------------------------------------------------

Remote::Remote(const Options &o, const std::string &address, const std::string &clientId)
{
    mosq_ = mosquitto_new(clientId.c_str(), true, this);
    if (!mosq_)
        return;
    mosquitto_connect_callback_set(mosq_, onConnect);
    mosquitto_subscribe_callback_set(mosq_, onSubscribe);
    mosquitto_message_callback_set(mosq_, onMessage);
    mosquitto_username_pw_set(mosq_, o.user.c_str(), o.password.c_str());
    if (mosquitto_connect(mosq_, address.c_str(), 1883, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        return;
    }
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait_for(g, std::chrono::seconds(10), [this] { return connected_; });
}

Remote::~Remote()
{
    if (!mosq_)
        return;
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

void Remote::onConnect(struct mosquitto *, void *self, int rc)
{
    Remote *r = (Remote *)self;
    std::lock_guard<std::mutex> g(r->lock_);
    r->connected_ = rc == 0;
    r->changed_.notify_all();
}

void Remote::onSubscribe(struct mosquitto *, void *self, int, int, const int *)
{
    Remote *r = (Remote *)self;
    std::lock_guard<std::mutex> g(r->lock_);
    r->subacks_++;
    r->changed_.notify_all();
}

void Remote::onMessage(struct mosquitto *, void *self, const struct mosquitto_message *m)
{
    int64_t at = nowNs();
    Remote *r = (Remote *)self;
    Message msg;
    msg.topic = m->topic ? m->topic : "";
    msg.payload.assign((const char *)m->payload, m->payloadlen > 0 ? m->payloadlen : 0);
    msg.retain = m->retain;
    msg.atNs = at;
    std::function<void(const Message &)> hook;
    {
        std::lock_guard<std::mutex> g(r->lock_);
        r->inbox_.push_back(msg);
        if (r->inbox_.size() > 10000)
            r->inbox_.erase(r->inbox_.begin(), r->inbox_.begin() + 5000);
        hook = r->onArrival_;
        r->changed_.notify_all();
    }
    if (hook)
        hook(msg);
}

void Remote::setOnArrival(std::function<void(const Message &)> hook)
{
    std::lock_guard<std::mutex> g(lock_);
    onArrival_ = std::move(hook);
}

bool Remote::subscribe(const std::string &filter)
{
    if (!ok())
        return false;
    int before;
    {
        std::lock_guard<std::mutex> g(lock_);
        before = subacks_;
    }
    if (mosquitto_subscribe(mosq_, nullptr, filter.c_str(), 0) != MOSQ_ERR_SUCCESS)
        return false;
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, std::chrono::seconds(10), [&] { return subacks_ > before; });
}

int64_t Remote::publish(const std::string &topic, const std::string &payload, bool retain)
{
    int64_t at = nowNs();
    mosquitto_publish(mosq_, nullptr, topic.c_str(), (int)payload.size(), payload.data(), 1,
                      retain);
    return at;
}

int64_t Remote::waitMessage(const std::string &topic, const std::string &payload,
                            int64_t sinceNs, double timeoutMs)
{
    std::unique_lock<std::mutex> g(lock_);
    int64_t found = -1;
    auto seen = [&] {
        for (const Message &m : inbox_) {
            if (m.atNs >= sinceNs && !m.retain && m.topic == topic && m.payload == payload) {
                found = m.atNs;
                return true;
            }
        }
        return false;
    };
    changed_.wait_for(g, std::chrono::microseconds((int64_t)(timeoutMs * 1000)), seen);
    return found;
}

// ---- files -------------------------------------------------------------------

std::string readFile(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

bool writeFile(const std::string &path, const std::string &text, int mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    fchmod(fd, (mode_t)mode);
    close(fd);
    return ok;
}

long waitForText(const std::string &path, const std::string &needle, long offset,
                 double timeoutMs)
{
    int64_t end = nowNs() + (int64_t)(timeoutMs * 1e6);
    for (;;) {
        std::string text = readFile(path);
        if ((long)text.size() > offset) {
            size_t at = text.find(needle, (size_t)offset);
            if (at != std::string::npos)
                return (long)(at + needle.size());
        }
        if (nowNs() > end)
            return -1;
        sleepMs(0.5);
    }
}

// ---- statistics and results -------------------------------------------------------

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    double pos = p * (double)(v.size() - 1);
    size_t lo = (size_t)pos;
    size_t hi = std::min(lo + 1, v.size() - 1);
    double f = pos - (double)lo;
    return v[lo] * (1 - f) + v[hi] * f;
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

void writeSamples(const Options &o, const std::string &name, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    FILE *f = fopen((o.work + "/samples-" + name + ".dat").c_str(), "w");
    if (!f)
        return;
    for (size_t i = 0; i < v.size(); i++)
        fprintf(f, "%.6f %.6f\n", v[i], (double)(i + 1) / (double)v.size());
    fclose(f);
}

std::string fmt(const char *format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// Four significant digits, without an exponent for the large counts.
static std::string figure(double v)
{
    return v >= 10000 ? fmt("%.0f", v) : fmt("%.4g", v);
}

void resultRow(const Options &o, const std::string &benchmark, const std::string &measure,
               double zemto, const std::string &comparison, double other,
               const std::string &unit, const std::string &note)
{
    FILE *f = fopen(o.results.c_str(), "a");
    if (!f)
        return;
    // zemto / other: above 1 means ZemtoMqtt costs more or takes longer.
    std::string ratio = (other > 0 && zemto >= 0) ? fmt("%.2f", zemto / other) : "-";
    fprintf(f, "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", benchmark.c_str(), measure.c_str(),
            figure(zemto).c_str(), comparison.c_str(), figure(other).c_str(), ratio.c_str(),
            unit.c_str(), note.c_str());
    fclose(f);
    fprintf(stderr, "  %-12s %-40s %10.4g %s | %-34s %10.4g | ratio %s\n", benchmark.c_str(),
            measure.c_str(), zemto, unit.c_str(), comparison.c_str(), other, ratio.c_str());
}

int processCount(void)
{
    DIR *d = opendir("/proc");
    if (!d)
        return -1;
    int n = 0;
    struct dirent *e;
    while ((e = readdir(d)) != NULL)
        n += e->d_name[0] >= '1' && e->d_name[0] <= '9';
    closedir(d);
    return n;
}

int minimalWalk(const char *name, pid_t *found, int max)
{
    DIR *d = opendir("/proc");
    if (!d)
        return -1;
    int fd = dirfd(d), n = 0;
    struct dirent *e;
    char path[32], link[4096];
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        size_t len = strlen(e->d_name);
        memcpy(path, e->d_name, len);
        memcpy(path + len, "/exe", 5);
        ssize_t got = readlinkat(fd, path, link, sizeof link - 1);
        if (got <= 0)
            continue;
        link[got] = 0;
        const char *base = strrchr(link, '/');
        if (strcmp(base ? base + 1 : link, name) == 0) {
            if (n < max)
                found[n] = (pid_t)atoi(e->d_name);
            n++;
        }
    }
    closedir(d);
    return n;
}

}  // namespace bench
