// Many devices on one broker: the broker goes away for a spell and comes
// back; how fast is every instance subscribed again, and how hard do the
// instances knock on the broker's door meanwhile.  Beside the same number
// of mosquitto_sub clients, each on its own broker and in its own spell.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "benchmarks.h"
#include "common.h"

namespace bench {

struct Instance {
    pid_t pid = -1;
    int fd = -1;
    std::string partial;
    int subscribed = 0;
    int64_t lastSubscribedNs = 0;
    long errors = 0;  // "connection error!" lines: each is one reconnect attempt
};

struct FleetResult {
    bool ok = false;
    double firstAllMs = 0;      // start to all subscribed
    std::vector<double> resub;  // per instance, broker listening to subscribed
    double attemptsPerSec = 0;  // kernel count of refused connects
    double clientAttemptsPerSec = 0;
    double backgroundPerSec = 0;
    long listenDrops = 0;       // after the restart, until all are back
};

// One counter of the kernel's network statistics: files of header and value
// line pairs such as /proc/net/snmp ("Tcp:") and /proc/net/netstat
// ("TcpExt:").  -1 when missing.
static long netCounter(const char *file, const std::string &group, const std::string &name)
{
    std::string text = readFile(file);
    size_t head = text.find(group + " ");
    size_t values = head == std::string::npos ? head : text.find(group + " ", head + 1);
    if (values == std::string::npos)
        return -1;
    std::string names = text.substr(head, text.find('\n', head) - head);
    std::string nums = text.substr(values, text.find('\n', values) - values);
    std::vector<std::string> n, v;
    for (char *t = strtok(&names[0], " "); t; t = strtok(NULL, " "))
        n.push_back(t);
    for (char *t = strtok(&nums[0], " "); t; t = strtok(NULL, " "))
        v.push_back(t);
    for (size_t i = 0; i < n.size() && i < v.size(); i++)
        if (n[i] == name)
            return atol(v[i].c_str());
    return -1;
}

// Connects that found nobody listening (refused during the outage).
static long refusedConnects(void) { return netCounter("/proc/net/snmp", "Tcp:", "AttemptFails"); }
// Connection requests the listening broker's queue had no room for: the
// client's SYN is dropped and sent again after the initial retransmission
// timeout, a second.
static long listenDrops(void) { return netCounter("/proc/net/netstat", "TcpExt:", "ListenDrops"); }

// Reads whatever the instances wrote, for at most ms; counts the markers.
static void pump(std::vector<Instance> &fleet, const std::string &marker, double ms)
{
    int64_t end = nowNs() + (int64_t)(ms * 1e6);
    std::vector<struct pollfd> pfds(fleet.size());
    char buf[65536];
    do {
        for (size_t i = 0; i < fleet.size(); i++)
            pfds[i] = {fleet[i].fd, POLLIN, 0};
        int left = (int)((end - nowNs()) / 1000000);
        int r = poll(pfds.data(), pfds.size(), left > 0 ? left : 0);
        if (r <= 0)
            continue;
        int64_t at = nowNs();
        for (size_t i = 0; i < fleet.size(); i++) {
            if (!(pfds[i].revents & (POLLIN | POLLHUP)))
                continue;
            ssize_t n = read(fleet[i].fd, buf, sizeof buf);
            if (n <= 0)
                continue;
            Instance &in = fleet[i];
            in.partial.append(buf, (size_t)n);
            size_t nl;
            while ((nl = in.partial.find('\n')) != std::string::npos) {
                std::string line = in.partial.substr(0, nl);
                in.partial.erase(0, nl + 1);
                if (line.find(marker) != std::string::npos) {
                    in.subscribed++;
                    in.lastSubscribedNs = at;
                } else if (line.find("connection error!") != std::string::npos) {
                    in.errors++;
                }
            }
        }
    } while (nowNs() < end);
}

static int countSubscribed(const std::vector<Instance> &fleet, int atLeast)
{
    int n = 0;
    for (const Instance &in : fleet)
        n += in.subscribed >= atLeast;
    return n;
}

static bool pumpUntil(std::vector<Instance> &fleet, const std::string &marker, int atLeast,
                      double timeoutMs)
{
    int64_t end = nowNs() + (int64_t)(timeoutMs * 1e6);
    while (countSubscribed(fleet, atLeast) < (int)fleet.size()) {
        if (nowNs() > end)
            return false;
        pump(fleet, marker, 5);
    }
    return true;
}

// One ZemtoMqtt (or mosquitto_sub) per device, each with its output in a
// pipe of its own.  reconnectMax: ZEMTOMQTT_RECONNECT_MAX, empty for its
// default.
static std::vector<Instance> startFleet(const Options &o, const std::string &address, bool zemto,
                                        const std::string &reconnectMax)
{
    std::vector<Instance> fleet((size_t)o.instances);
    std::vector<std::string> zenv = zemtoEnvironment(o, address);
    if (!reconnectMax.empty())
        zenv.push_back("ZEMTOMQTT_RECONNECT_MAX=" + reconnectMax);
    for (int i = 0; i < o.instances; i++) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            break;
        std::string device = fmt("FLEET%03d", i);
        SpawnRequest s;
        if (zemto) {
            s.argv = {o.zemto, device, o.watched};
            s.env = zenv;
            s.newSession = true;
        } else {
            // Line-buffered, so that its debug lines arrive when written.
            s.argv = {"stdbuf", "-oL", "mosquitto_sub", "-d", "-h", address, "-p", "1883", "-i", "sub-" + device, "-k", "30", "-q", "0",
                      "-t", "kobrel/device/" + device + "/+"};
        }
        s.stdoutFd = p[1];
        fleet[(size_t)i].pid = spawnProcess(s);
        close(p[1]);
        fleet[(size_t)i].fd = p[0];
        fcntl(p[0], F_SETFL, O_NONBLOCK);
    }
    return fleet;
}

static void endFleet(std::vector<Instance> &fleet)
{
    for (Instance &in : fleet) {
        killChild(in.pid);
        close(in.fd);
    }
}

static long reconnectErrors(const std::vector<Instance> &fleet)
{
    long n = 0;
    for (const Instance &in : fleet)
        n += in.errors;
    return n;
}

// The background rate of connects on this machine, for comparison.
static void measureBackground(std::vector<Instance> &fleet, const std::string &marker,
                              FleetResult *res)
{
    long f0 = refusedConnects();
    int64_t b0 = nowNs();
    pump(fleet, marker, 2000);
    res->backgroundPerSec = (double)(refusedConnects() - f0) / (nsToMs(nowNs() - b0) / 1000);
}

// The broker away for o.seconds: how often the fleet knocks meanwhile.
static void measureOutage(const Options &o, std::vector<Instance> &fleet, const std::string &marker,
                          Broker *broker, FleetResult *res)
{
    brokerStop(broker);
    pump(fleet, marker, 200);  // the disconnects sink in
    long errors0 = reconnectErrors(fleet);
    long f0 = refusedConnects();
    int64_t o0 = nowNs();
    pump(fleet, marker, o.seconds * 1000.0);
    long f1 = refusedConnects();
    double outage = nsToMs(nowNs() - o0) / 1000;
    res->attemptsPerSec = (double)(f1 - f0) / outage;
    res->clientAttemptsPerSec = (double)(reconnectErrors(fleet) - errors0) / outage;
}

// The broker back: how long after it listens each instance is subscribed again.
static void measureReturn(const Options &o, const std::string &address,
                          std::vector<Instance> &fleet, const std::string &marker, const char *kind,
                          Broker *broker, FleetResult *res)
{
    int64_t listening = 0;
    long drops0 = listenDrops();
    if (!brokerStart(o, address, broker, &listening))
        return;
    bool all = pumpUntil(fleet, marker, 2, 120000);
    res->listenDrops = listenDrops() - drops0;
    for (const Instance &in : fleet)
        if (in.subscribed >= 2)
            res->resub.push_back(nsToMs(in.lastSubscribedNs - listening));
    res->ok = all;
    if (!all)
        fprintf(stderr, "bench: only %zu of %d %s subscribed again\n", res->resub.size(),
                o.instances, kind);
}

static FleetResult runOne(const Options &o, const std::string &address, bool zemto,
                          const std::string &reconnectMax = "")
{
    FleetResult res;
    Broker broker;
    if (!brokerStart(o, address, &broker))
        return res;
    const std::string marker = zemto ? "mqtt: subscribed" : "received SUBACK";
    const char *kind = zemto ? "ZemtoMqtt" : "mosquitto_sub";
    int64_t start = nowNs();
    std::vector<Instance> fleet = startFleet(o, address, zemto, reconnectMax);
    if (pumpUntil(fleet, marker, 1, 60000)) {
        res.firstAllMs = nsToMs(nowNs() - start);
        measureBackground(fleet, marker, &res);
        measureOutage(o, fleet, marker, &broker, &res);
        measureReturn(o, address, fleet, marker, kind, &broker, &res);
    } else {
        fprintf(stderr, "bench: only %d of %d %s subscribed\n", countSubscribed(fleet, 1),
                o.instances, kind);
    }
    endFleet(fleet);
    brokerStop(&broker);
    return res;
}

int runFleet(const Options &o)
{
    FleetResult z = runOne(o, o.address, true);
    FleetResult s = runOne(o, o.address2, false);
    writeSamples(o, "fleet-zemto", z.resub);
    writeSamples(o, "fleet-sub", s.resub);
    std::string n = std::to_string(o.instances);
    resultRow(o, "5 fleet", "broker back → all " + n + " subscribed again (last)",
              z.resub.empty() ? -1 : percentile(z.resub, 1.0), n + " × mosquitto_sub",
              s.resub.empty() ? -1 : percentile(s.resub, 1.0), "ms",
              fmt("%zu and %zu of %d back; connects dropped by the full listen queue: %ld and %ld",
                  z.resub.size(), s.resub.size(), o.instances, z.listenDrops, s.listenDrops));
    resultRow(o, "5 fleet", "broker back → instance subscribed again (median)", median(z.resub),
              n + " × mosquitto_sub", median(s.resub), "ms", "");
    resultRow(o, "5 fleet", fmt("connection attempts/s at the broker, %d s outage", o.seconds),
              z.attemptsPerSec, n + " × mosquitto_sub", s.attemptsPerSec, "1/s",
              fmt("refused connects counted by the kernel; ZemtoMqtt logged %.0f/s attempts; "
                  "background %.1f/s",
                  z.clientAttemptsPerSec, (z.backgroundPerSec + s.backgroundPerSec) / 2));
    resultRow(o, "5 fleet", "start → all " + n + " subscribed", z.firstAllMs,
              n + " × mosquitto_sub", s.firstAllMs, "ms", "first connection, spawn included");
    // The opt-in back-off, against the same mosquitto_sub run.
    for (const char *max : {"1", "30"}) {
        FleetResult b = runOne(o, o.address, true, max);
        writeSamples(o, fmt("fleet-zemto-backoff-%s", max), b.resub);
        resultRow(o, "5 fleet",
                  fmt("connection attempts/s at the broker, %d s outage, reconnect_max = %s s",
                      o.seconds, max),
                  b.attemptsPerSec, n + " × mosquitto_sub", s.attemptsPerSec, "1/s",
                  fmt("refused connects counted by the kernel; ZemtoMqtt logged %.0f/s attempts",
                      b.clientAttemptsPerSec));
        resultRow(o, "5 fleet",
                  fmt("broker back → all %s subscribed again (last), reconnect_max = %s s",
                      n.c_str(), max),
                  b.resub.empty() ? -1 : percentile(b.resub, 1.0), n + " × mosquitto_sub",
                  s.resub.empty() ? -1 : percentile(s.resub, 1.0), "ms",
                  fmt("%zu of %d back; median %.0f ms", b.resub.size(), o.instances,
                      median(b.resub)));
    }
    return 0;
}

}  // namespace bench
