// Reaction times: the remote "disconn" to the watched program being gone,
// and the watched program ending (link up) to the announcement "false".
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <random>

#include "benchmarks.h"
#include "common.h"

namespace bench {

static std::string deviceTopic(const std::string &device, const char *sub)
{
    return "kobrel/device/" + device + "/" + sub;
}

static pid_t startZemto(const Options &o, const std::string &device, const std::string &log)
{
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    SpawnRequest s;
    s.argv = {o.zemto, device, o.watched};
    s.env = zemtoEnvironment(o, o.address);
    s.stdoutFd = fd;
    s.newSession = true;  // no terminal: the warning box returns at once
    pid_t pid = spawnProcess(s);
    close(fd);
    return pid;
}

// Publishes "disconn" until the watched program is gone: for a subscriber
// whose readiness cannot be seen from outside.  false when it never went.
static bool warmUp(Remote &remote, const Options &o, const std::string &topic)
{
    pid_t pid = startWatched(o);
    for (int i = 0; i < 50; i++) {
        remote.publish(topic, "disconn");
        if (waitGoneNs(pid, 200) >= 0) {
            waitChild(pid, 1000);
            return true;
        }
    }
    killChild(pid);
    return false;
}

// One round: a fresh watched program, then the remote side's "disconn";
// the time until the process is seen gone, or -1.
static double killRound(Remote &remote, const Options &o, const std::string &topic)
{
    pid_t pid = startWatched(o);
    if (pid < 0)
        return -1;
    int64_t t0 = remote.publish(topic, "disconn");
    int64_t t1 = waitGoneNs(pid, 5000);
    if (t1 < 0) {
        killChild(pid);
        return -1;
    }
    waitChild(pid, 1000);
    return nsToMs(t1 - t0);
}

// The operating system's share: the driver kills a fresh watched program
// itself; the time until it is seen gone.
static double exitRound(const Options &o)
{
    pid_t pid = startWatched(o);
    if (pid < 0)
        return -1;
    int64_t t0 = nowNs();
    kill(pid, SIGKILL);
    int64_t t1 = waitGoneNs(pid, 5000);
    waitChild(pid, 1000);
    return t1 < 0 ? -1 : nsToMs(t1 - t0);
}

// The least a reaction can be: the broker's delivery to a plain subscriber,
// which on arrival, on the client's own thread, walks the process list the
// least way a look-up by name can (minimalWalk) and kills what it found.
// Its rounds are killRound's on the topic that subscriber watches; this is
// the subscriber's side of them.  Its walk's own time goes to walkMs.
static void reactByWalking(const Message &m, const Options &o, const std::string &topic,
                           std::vector<double> *walkMs, std::mutex *lock)
{
    if (m.topic != topic || m.payload != "disconn")
        return;
    int64_t t0 = nowNs();
    pid_t found[16];
    int n = minimalWalk(o.watched.c_str(), found, 16);
    int64_t t1 = nowNs();
    for (int i = 0; i < n && i < 16; i++)
        kill(found[i], SIGKILL);
    std::lock_guard<std::mutex> g(*lock);
    walkMs->push_back(nsToMs(t1 - t0));
}

static double floorRound(Remote &remote, Remote &sub, const std::string &topic)
{
    int64_t t0 = remote.publish(topic, "disconn");
    int64_t t1 = sub.waitMessage(topic, "disconn", t0, 5000);
    return t1 < 0 ? -1 : nsToMs(t1 - t0);
}

// What a user would write instead: the broker's command-line subscriber
// piped into a shell loop that kills by name.  false when either could not
// be started.
static bool startPkillLoop(const Options &o, const std::string &topic, pid_t *sub, pid_t *loop)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return false;
    SpawnRequest subRequest;
    subRequest.argv = {"mosquitto_sub", "-h", o.address, "-p",  "1883", "-i",
                       "bench-pkill-sub", "-q", "0",     "-t", topic};
    subRequest.stdoutFd = p[1];
    subRequest.stderrFd = -1;
    *sub = spawnProcess(subRequest);
    SpawnRequest loopRequest;
    loopRequest.argv = {"bash", "-c",
                        "while read -r msg; do if [ \"$msg\" = disconn ]; then pkill -x " +
                            o.watched + "; fi; done"};
    loopRequest.stdinFd = p[0];
    *loop = spawnProcess(loopRequest);
    close(p[0]);
    close(p[1]);
    return *sub >= 0 && *loop >= 0;
}

struct DisconnectSamples {
    std::vector<double> zemto, pkill, floor, exit, walk;
    int failures = 0;
};

// The five variants round by round, the order rotated so that no variant
// always follows the same one.
static DisconnectSamples disconnectRounds(const Options &o, Remote &remote, Remote &floorSub,
                                          const std::string &zTopic, const std::string &pTopic,
                                          const std::string &fTopic, const std::string &wTopic)
{
    DisconnectSamples d;
    for (int i = 0; i < o.rounds; i++) {
        for (int k = 0; k < 5; k++) {
            int which = (i + k) % 5;
            double ms = which == 0   ? killRound(remote, o, zTopic)
                        : which == 1 ? killRound(remote, o, pTopic)
                        : which == 2 ? floorRound(remote, floorSub, fTopic)
                        : which == 3 ? exitRound(o)
                                     : killRound(remote, o, wTopic);
            std::vector<double> *into[] = {&d.zemto, &d.pkill, &d.floor, &d.exit, &d.walk};
            if (ms < 0)
                d.failures++;
            else
                into[which]->push_back(ms);
            // Let the echoes of the last round settle, so that each round
            // starts on a quiet connection, as a real "disconn" does.
            sleepMs(100);
        }
    }
    return d;
}

static void reportDisconnect(const Options &o, const DisconnectSamples &d,
                             const std::vector<double> &walkMs)
{
    writeSamples(o, "disconnect-zemto", d.zemto);
    writeSamples(o, "disconnect-pkill", d.pkill);
    writeSamples(o, "disconnect-floor", d.floor);
    writeSamples(o, "disconnect-exit", d.exit);
    writeSamples(o, "disconnect-walk", d.walk);
    std::string note = fmt("%zu/%zu/%zu rounds; p90 %.2f / %.2f / %.2f ms (ZemtoMqtt / loop / "
                           "floor); %d lost",
                           d.zemto.size(), d.pkill.size(), d.floor.size(), percentile(d.zemto, 0.9),
                           percentile(d.pkill, 0.9), percentile(d.floor, 0.9), d.failures);
    resultRow(o, "1 disconnect", "\"disconn\" published → watched program gone", median(d.zemto),
              "mosquitto_sub | while read; pkill -x", median(d.pkill), "ms", note);
    resultRow(o, "1 disconnect", "same, against the floor", median(d.zemto),
              "broker publish → delivery (floor)", median(d.floor), "ms",
              "plain subscriber in the same run");
    resultRow(o, "1 disconnect", "same, against the unavoidable work", median(d.zemto),
              "floor + kill(SIGKILL) → seen gone", median(d.floor) + median(d.exit), "ms",
              fmt("kill → gone alone %.3f ms; the rest is one walk of the process list "
                  "(%d processes, see 3) and the log lines",
                  median(d.exit), processCount()));
    resultRow(o, "1 disconnect", "same, against the floor of a reaction by name", median(d.zemto),
              "delivery → readdir + readlinkat exe → kill → gone", median(d.walk), "ms",
              fmt("%zu rounds, p90 %.2f ms; the walk alone %.3f ms (median), done by the "
                  "floor's subscriber on arrival",
                  d.walk.size(), percentile(d.walk, 0.9), median(walkMs)));
}

int runDisconnect(const Options &o)
{
    Broker broker;
    if (!brokerStart(o, o.address, &broker))
        return 1;
    Remote remote(o, o.address, "bench-remote");
    Remote floorSub(o, o.address, "bench-floor");
    const std::string zTopic = deviceTopic("BENCHZ00", "action");
    const std::string pTopic = deviceTopic("BENCHP00", "action");
    const std::string fTopic = deviceTopic("BENCHF00", "action");
    // The minimal walk's rounds, on the floor subscriber's tree.
    const std::string wTopic = deviceTopic("BENCHF00", "walk");
    std::vector<double> walkMs;
    std::mutex walkLock;
    floorSub.setOnArrival([&](const Message &m) { reactByWalking(m, o, wTopic, &walkMs, &walkLock); });
    if (!remote.ok() || !floorSub.ok() || !floorSub.subscribe("kobrel/device/BENCHF00/+")) {
        fprintf(stderr, "bench: remote clients could not connect\n");
        return 1;
    }

    std::string zlog = o.work + "/disconnect-zemto.log";
    pid_t zemto = startZemto(o, "BENCHZ00", zlog);
    if (zemto < 0 || waitForText(zlog, "mqtt: subscribed", 0, 10000) < 0) {
        fprintf(stderr, "bench: ZemtoMqtt did not subscribe; see %s\n", zlog.c_str());
        return 1;
    }
    pid_t sub = -1, loop = -1;
    if (!startPkillLoop(o, pTopic, &sub, &loop))
        return 1;
    if (!warmUp(remote, o, zTopic) || !warmUp(remote, o, pTopic)) {
        fprintf(stderr, "bench: a subscriber never reacted\n");
        return 1;
    }
    for (int i = 0; i < 5; i++)
        floorRound(remote, floorSub, fTopic);

    DisconnectSamples d = disconnectRounds(o, remote, floorSub, zTopic, pTopic, fTopic, wTopic);
    floorSub.setOnArrival(nullptr);
    killChild(loop);
    killChild(sub);
    killChild(zemto);
    brokerStop(&broker);
    std::vector<double> walks;
    {
        std::lock_guard<std::mutex> g(walkLock);
        walks = walkMs;
    }
    reportDisconnect(o, d, walks);
    return 0;
}

// ---- watchdog ----------------------------------------------------------------

// The moments of the kill within the main loop's one-second wait:
// stratified over the second, in shuffled order, so that a short run still
// covers the whole wait evenly.
static std::vector<double> killPhases(int rounds, std::mt19937 &rng)
{
    std::vector<double> phases;
    for (int i = 0; i < rounds; i++)
        phases.push_back((i + 0.5) * 1000.0 / rounds);
    std::shuffle(phases.begin(), phases.end(), rng);
    return phases;
}

// ZemtoMqtt: link up, watched program running, then the program ends phase
// ms into the main loop's wait.  The time until "false" arrives, or -1.
static double zemtoWatchdogRound(const Options &o, Remote &remote, Remote &monitor,
                                 const std::string &link, double phase, const std::string &log)
{
    pid_t watched = startWatched(o);
    pid_t zemto = startZemto(o, "BENCHW00", log);
    long off = waitForText(log, "mqtt: subscribed", 0, 10000);
    if (off >= 0) {
        remote.publish(link, "true");
        off = waitForText(log, "mqtt: link = true", off, 5000);
    }
    if (off < 0) {
        killChild(watched);
        killChild(zemto);
        return -1;
    }
    sleepMs(phase);
    int64_t t0 = nowNs();
    killChild(watched);
    int64_t t1 = monitor.waitMessage(link, "false", t0, 5000);
    if (!waitChild(zemto, 5000))
        killChild(zemto);
    return t1 < 0 ? -1 : nsToMs(t1 - t0);
}

// What a user would write instead: poll with pgrep once a second, then
// announce with mosquitto_pub.  The time until "false" arrives, or -1.
static double pollWatchdogRound(const Options &o, Remote &monitor, const std::string &link,
                                double phase)
{
    pid_t watched = startWatched(o);
    std::string script = "while pgrep -x " + o.watched + " >/dev/null; do sleep 1; done; " +
                         "exec mosquitto_pub -h " + o.address +
                         " -p 1883 -i bench-poll-pub -q 1 -t " + link + " -m false";
    SpawnRequest s;
    s.argv = {"bash", "-c", script};
    int logFd = open((o.work + "/watchdog-poll.log").c_str(),
                     O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    s.stdoutFd = logFd;
    pid_t poller = spawnProcess(s);
    close(logFd);
    sleepMs(100 + phase);
    int64_t t0 = nowNs();
    killChild(watched);
    int64_t t1 = monitor.waitMessage(link, "false", t0, 5000);
    if (!waitChild(poller, 5000))
        killChild(poller);
    return t1 < 0 ? -1 : nsToMs(t1 - t0);
}

static void reportWatchdog(const Options &o, const std::vector<double> &zs,
                           const std::vector<double> &ss, int failures)
{
    writeSamples(o, "watchdog-zemto", zs);
    writeSamples(o, "watchdog-poll", ss);
    std::string note = fmt("%zu/%zu rounds, %d lost; ZemtoMqtt p10 %.2f, p90 %.2f, max %.2f ms; "
                           "loop p10 %.0f, p90 %.0f ms",
                           zs.size(), ss.size(), failures, percentile(zs, 0.1),
                           percentile(zs, 0.9), percentile(zs, 1.0), percentile(ss, 0.1),
                           percentile(ss, 0.9));
    resultRow(o, "2 watchdog", "watched program ends → \"false\" received", median(zs),
              "while pgrep -x; sleep 1; mosquitto_pub", median(ss), "ms", note);
}

int runWatchdog(const Options &o)
{
    Broker broker;
    if (!brokerStart(o, o.address, &broker))
        return 1;
    Remote remote(o, o.address, "bench-remote");
    Remote monitor(o, o.address, "bench-monitor");
    const std::string zLink = deviceTopic("BENCHW00", "link");
    const std::string sLink = deviceTopic("BENCHS00", "link");
    if (!remote.ok() || !monitor.ok() || !monitor.subscribe(zLink) || !monitor.subscribe(sLink)) {
        fprintf(stderr, "bench: remote clients could not connect\n");
        return 1;
    }
    std::mt19937 rng(12345);
    std::vector<double> phases = killPhases(o.rounds, rng);
    std::vector<double> pollPhases = phases;
    std::shuffle(pollPhases.begin(), pollPhases.end(), rng);

    std::vector<double> zs, ss;
    int failures = 0;
    std::string zlog = o.work + "/watchdog-zemto.log";
    for (int i = 0; i < o.rounds; i++) {
        double z = zemtoWatchdogRound(o, remote, monitor, zLink, phases[(size_t)i], zlog);
        double p = pollWatchdogRound(o, monitor, sLink, pollPhases[(size_t)i]);
        for (double ms : {z, p})
            if (ms < 0)
                failures++;
        if (z >= 0)
            zs.push_back(z);
        if (p >= 0)
            ss.push_back(p);
    }
    brokerStop(&broker);
    reportWatchdog(o, zs, ss, failures);
    return 0;
}

}  // namespace bench
