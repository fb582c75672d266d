/*
 * Runs the processes, broker, MQTT client and measurements that the benchmarks share. Child pids
 * from spawnProcess, startWatched and brokerStart go into one locked set, and leave it when
 * killed, reaped, forgotten or swept up by cleanUpChildren. Remote runs libmosquitto's network
 * loop on its own thread: callbacks change its state under lock_ and signal changed_, on which the
 * constructor, subscribe and waitMessage sleep. Times come from nowNs, so a publish time and an
 * arrival time can be subtracted directly. Samples then pass through percentile or writeSamples,
 * and figures through resultRow into a tab-separated file.
 */
#include "common.h"

#include <dirent.h>
#include <errno.h>
#include <mosquitto.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

extern char **environ;

namespace bench {

// ---- child processes --------------------------------------------------------

static std::mutex childLock;
// Guarded by childLock. Erasing a pid that is not in the set does nothing, so forgetting a child
// twice is harmless.
static std::set<pid_t> children;

// Passes the pid straight through, so callers can return its result; a failed start (-1) is not
// recorded. That matters because kill() with -1 would signal every process the driver may signal.
static pid_t remember(pid_t pid)
{
    if (pid > 0) {
        std::lock_guard<std::mutex> g(childLock);
        children.insert(pid);
    }
    return pid;
}

pid_t spawnProcess(const SpawnRequest &req)
{
    // A copy, so that dieWithParent is forced on without changing the caller's request.
    SpawnRequest r = req;
    r.dieWithParent = true;
    std::string error;
    pid_t pid = support::startProcess(r, &error);
    if (pid < 0)
        fprintf(stderr, "bench: %s\n", error.c_str());
    return remember(pid);
}

void forgetChild(pid_t pid)
{
    std::lock_guard<std::mutex> g(childLock);
    children.erase(pid);
}

void killChild(pid_t pid)
{
    support::killChild(pid);
    forgetChild(pid);
}

bool waitChild(pid_t pid, double timeoutMs, int *status)
{
    if (!support::waitChild(pid, timeoutMs, status))
        return false;
    // Once reaped, the pid may be given to an unrelated process, so it must leave the set or
    // cleanUpChildren could kill a stranger. On timeout it stays, as the child still runs.
    forgetChild(pid);
    return true;
}

void cleanUpChildren(void)
{
    // The set is emptied under the lock, but the slow waiting happens outside it. All children get
    // the signal before the first wait, so they die side by side, not one after another.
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

pid_t startWatched(const Options &o)
{
    std::string error;
    pid_t pid = support::startWatched(o.work + "/" + o.watched, "infinity", &error, true);
    if (pid < 0)
        fprintf(stderr, "bench: %s\n", error.c_str());
    return remember(pid);
}

std::vector<std::string> zemtoEnvironment(const Options &o, const std::string &address)
{
    // Inherited ZEMTOMQTT_ variables are dropped by prefix before ours are added. That avoids
    // duplicate names and keeps settings from the calling shell out of the measurement.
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

// A pidfd turns readable when the process terminates, even before its parent reaps it, so this
// neither needs a child nor collects its status. It also returns -1 when the pidfd cannot be
// opened, for instance because the pid is already gone.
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
    // Taken before close(), so that the call does not add to the measured time.
    int64_t at = nowNs();
    close(fd);
    return r > 0 ? at : -1;
}

// ---- broker -----------------------------------------------------------------

bool brokerStart(const Options &o, const std::string &address, Broker *b, int64_t *listeningAtNs,
                 const std::string &extraConfig)
{
    support::BrokerSetup &s = b->run.setup;
    s.program = o.mosquitto;
    // The address is part of the file names, so brokers on different addresses can run together
    // without sharing a configuration or log.
    s.conf = o.brokerDir + "/broker-" + address + ".conf";
    s.passwordFile = o.brokerDir + "/passwd";
    s.logFile = o.brokerDir + "/broker-" + address + ".log";
    s.settings = "max_connections -1\n"
                 "max_queued_messages 1000\n"
                 "log_type error\nlog_type warning\nlog_type notice\n"
                 "connection_messages false\n" +
                 extraConfig;
    s.readyText = "";  // its log has no informational lines: taking connections tells
    s.dieWithParent = true;
    s.pidsFile = o.work + "/pids";
    std::string error;
    if (!support::brokerStartOn(&b->run, address, &error)) {
        fprintf(stderr, "bench: %s\n", error.c_str());
        return false;
    }
    remember(b->run.pid);
    if (listeningAtNs)
        *listeningAtNs = b->run.listeningAtNs;
    return true;
}

void brokerStop(Broker *b)
{
    // Copied first, so that forgetting the child does not depend on what the stop leaves in run.
    pid_t pid = b->run.pid;
    support::brokerStop(&b->run);
    forgetChild(pid);
}

// ---- remote side --------------------------------------------------------------

Remote::Remote(const Options &o, const std::string &address, const std::string &clientId)
{
    // true asks for a clean session, and this comes back as the self argument of the static
    // callbacks.
    mosq_ = mosquitto_new(clientId.c_str(), true, this);
    if (!mosq_)
        return;
    // Callbacks and login are set before the loop thread starts, so the first CONNACK cannot slip
    // past onConnect.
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
    // A refusal or a timeout leaves connected_ false, and the constructor still returns; callers
    // find out through ok().
    changed_.wait_for(g, std::chrono::seconds(10), [this] { return connected_; });
}

Remote::~Remote()
{
    if (!mosq_)
        return;
    // The order matters: loop_stop without force joins the network thread, which ends after a
    // requested disconnect. The handle may be destroyed once that thread no longer uses it.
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
    // A counter, not a flag, so that subscribe can tell a new acknowledgement from earlier ones.
    r->subacks_++;
    r->changed_.notify_all();
}

void Remote::onMessage(struct mosquitto *, void *self, const struct mosquitto_message *m)
{
    // Read first, so that copying the message and waiting for the lock do not count as delay.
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
        // Trims in bulk: the 10001st message removes the oldest 5000 and leaves 5001, so the
        // costly shift at the front is rare.
        if (r->inbox_.size() > 10000)
            r->inbox_.erase(r->inbox_.begin(), r->inbox_.begin() + 5000);
        // Copied under the lock but called after its release, so the hook may use methods that
        // take lock_ without deadlock, and waiters are not held up.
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
    // Read before the request is sent, because the SUBACK can arrive before the wait below begins.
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
    // wait_for tests this before sleeping, so a message already in the inbox is found at once.
    // Retained messages are skipped, since they repeat older state instead of answering a fresh
    // publish. The earliest match wins.
    auto seen = [&] {
        for (const Message &m : inbox_) {
            if (m.atNs >= sinceNs && !m.retain && m.topic == topic && m.payload == payload) {
                found = m.atNs;
                return true;
            }
        }
        return false;
    };
    // Microseconds keep fractions of a millisecond: 0.5 becomes 500.
    changed_.wait_for(g, std::chrono::microseconds((int64_t)(timeoutMs * 1000)), seen);
    return found;
}

// ---- statistics and results -------------------------------------------------------

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    // Interpolates between neighbouring ranks. For 10, 20, 30, 40 and p = 0.5, pos is 1.5, so lo =
    // 1, hi = 2, f = 0.5 and the result is 25. At p = 1, hi is clamped to the last sample. p must
    // lie within 0 to 1.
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
    // Four samples get the fractions 0.25, 0.5, 0.75 and 1.
    for (size_t i = 0; i < v.size(); i++)
        fprintf(f, "%.6f %.6f\n", v[i], (double)(i + 1) / (double)v.size());
    fclose(f);
}

std::string fmt(const char *format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    // Longer text is cut to 1023 characters, terminator always included.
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
    std::string ratio = (other > 0 && zemto >= 0) ? fmt(zemto / other < 0.1 ? "%.4f" : "%.2f", zemto / other) : "-";
    // The ratio is "-" when there is nothing to divide by or zemto is the -1 of a missing result.
    // 30 against 60 gives 0.50, while 3 against 60 gives 0.0500, as small ratios need more digits.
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
        // Five bytes: "/exe" and its terminator.
        memcpy(path + len, "/exe", 5);
        // Resolved relative to the open /proc. readlinkat does not terminate its result, so one
        // byte is kept free for that. It fails for kernel threads, processes that have just ended
        // and those we may not inspect; these are passed over.
        ssize_t got = readlinkat(fd, path, link, sizeof link - 1);
        if (got <= 0)
            continue;
        link[got] = 0;
        const char *base = strrchr(link, '/');
        if (strcmp(base ? base + 1 : link, name) == 0) {
            // Counting goes on beyond max: three matches with max = 2 fill two entries and return
            // 3, so callers must not read found up to the returned number unchecked.
            if (n < max)
                found[n] = (pid_t)atoi(e->d_name);
            n++;
        }
    }
    closedir(d);
    return n;
}

}  // namespace bench
