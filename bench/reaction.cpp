// Reaction times: the remote "disconn" to the watched program being gone,
// and the watched program ending (link up) to the announcement "false".
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "benchmarks.h"
#include "common.h"

namespace bench {

static std::string deviceTopic(const std::string &device, const char *sub)
{
    return "kobrel/device/" + device + "/" + sub;
}

// The stand-in for the watched program: a copy of sleep under the watched
// name, so that its /proc exe link, its argv[0] and its comm all say it.
static pid_t startWatched(const Options &o)
{
    SpawnRequest s;
    s.argv = {o.work + "/" + o.watched, "infinity"};
    return spawnProcess(s);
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

static double floorRound(Remote &remote, Remote &sub, const std::string &topic)
{
    int64_t t0 = remote.publish(topic, "disconn");
    int64_t t1 = sub.waitMessage(topic, "disconn", t0, 5000);
    return t1 < 0 ? -1 : nsToMs(t1 - t0);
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

    // What a user would write instead: the broker's command-line subscriber
    // piped into a shell loop that kills by name.
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return 1;
    SpawnRequest subRequest;
    subRequest.argv = {"mosquitto_sub", "-h", o.address, "-p", "1883", "-i", "bench-pkill-sub", "-q", "0", "-t", pTopic};
    subRequest.stdoutFd = p[1];
    subRequest.stderrFd = -1;
    pid_t sub = spawnProcess(subRequest);
    SpawnRequest loopRequest;
    loopRequest.argv = {"bash", "-c",
                        "while read -r msg; do if [ \"$msg\" = disconn ]; then pkill -x " +
                            o.watched + "; fi; done"};
    loopRequest.stdinFd = p[0];
    pid_t loop = spawnProcess(loopRequest);
    close(p[0]);
    close(p[1]);
    if (sub < 0 || loop < 0)
        return 1;

    if (!warmUp(remote, o, zTopic) || !warmUp(remote, o, pTopic)) {
        fprintf(stderr, "bench: a subscriber never reacted\n");
        return 1;
    }
    for (int i = 0; i < 5; i++)
        floorRound(remote, floorSub, fTopic);

    std::vector<double> zs, ps, fs, xs;
    int failures = 0;
    for (int i = 0; i < o.rounds; i++) {
        // Rotate the order so that no variant always follows the same one.
        for (int k = 0; k < 4; k++) {
            int which = (i + k) % 4;
            double ms = which == 0   ? killRound(remote, o, zTopic)
                        : which == 1 ? killRound(remote, o, pTopic)
                        : which == 2 ? floorRound(remote, floorSub, fTopic)
                                     : exitRound(o);
            if (ms < 0)
                failures++;
            else
                (which == 0 ? zs : which == 1 ? ps : which == 2 ? fs : xs).push_back(ms);
            // Let the echoes of the last round settle, so that each round
            // starts on a quiet connection, as a real "disconn" does.
            sleepMs(100);
        }
    }

    killChild(loop);
    killChild(sub);
    killChild(zemto);
    brokerStop(&broker);

    writeSamples(o, "disconnect-zemto", zs);
    writeSamples(o, "disconnect-pkill", ps);
    writeSamples(o, "disconnect-floor", fs);
    writeSamples(o, "disconnect-exit", xs);
    std::string note = fmt("%zu/%zu/%zu rounds; p90 %.2f / %.2f / %.2f ms (ZemtoMqtt / loop / "
                           "floor); %d lost",
                           zs.size(), ps.size(), fs.size(), percentile(zs, 0.9),
                           percentile(ps, 0.9), percentile(fs, 0.9), failures);
    resultRow(o, "1 disconnect", "\"disconn\" published → watched program gone", median(zs),
              "mosquitto_sub | while read; pkill -x", median(ps), "ms", note);
    resultRow(o, "1 disconnect", "same, against the floor", median(zs),
              "broker publish → delivery (floor)", median(fs), "ms",
              "plain subscriber in the same run");
    resultRow(o, "1 disconnect", "same, against the unavoidable work", median(zs),
              "floor + kill(SIGKILL) → seen gone", median(fs) + median(xs), "ms",
              fmt("kill → gone alone %.3f ms; the rest is one walk of the process list "
                  "(%d processes, see 3) and the log lines",
                  median(xs), processCount()));
    return 0;
}

// ---- watchdog ----------------------------------------------------------------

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
    // The moments of the kill within the main loop's one-second wait:
    // stratified over the second, in shuffled order, so that a short run
    // still covers the whole wait evenly.
    std::mt19937 rng(12345);
    std::vector<double> phases;
    for (int i = 0; i < o.rounds; i++)
        phases.push_back((i + 0.5) * 1000.0 / o.rounds);
    std::shuffle(phases.begin(), phases.end(), rng);
    std::vector<double> pollPhases = phases;
    std::shuffle(pollPhases.begin(), pollPhases.end(), rng);

    std::vector<double> zs, ss;
    int failures = 0;
    std::string zlog = o.work + "/watchdog-zemto.log";
    for (int i = 0; i < o.rounds; i++) {
        // ZemtoMqtt: link up, watched program running, then the program ends
        // at a random moment of the main loop's wait.
        {
            pid_t watched = startWatched(o);
            pid_t zemto = startZemto(o, "BENCHW00", zlog);
            long off = waitForText(zlog, "mqtt: subscribed", 0, 10000);
            if (off >= 0) {
                remote.publish(zLink, "true");
                off = waitForText(zlog, "mqtt: link = true", off, 5000);
            }
            if (off < 0) {
                failures++;
                killChild(watched);
                killChild(zemto);
            } else {
                sleepMs(phases[(size_t)i]);
                int64_t t0 = nowNs();
                killChild(watched);
                int64_t t1 = monitor.waitMessage(zLink, "false", t0, 5000);
                if (t1 < 0)
                    failures++;
                else
                    zs.push_back(nsToMs(t1 - t0));
                if (!waitChild(zemto, 5000))
                    killChild(zemto);
            }
        }
        // What a user would write instead: poll with pgrep once a second,
        // then announce with mosquitto_pub.
        {
            pid_t watched = startWatched(o);
            std::string script = "while pgrep -x " + o.watched + " >/dev/null; do sleep 1; done; "
                                 "exec mosquitto_pub -h " + o.address + " -p 1883 -i bench-poll-pub -q 1 -t " + sLink +
                                 " -m false";
            SpawnRequest s;
            s.argv = {"bash", "-c", script};
            int logFd = open((o.work + "/watchdog-poll.log").c_str(),
                             O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            s.stdoutFd = logFd;
            pid_t poller = spawnProcess(s);
            close(logFd);
            sleepMs(100 + pollPhases[(size_t)i]);
            int64_t t0 = nowNs();
            killChild(watched);
            int64_t t1 = monitor.waitMessage(sLink, "false", t0, 5000);
            if (t1 < 0)
                failures++;
            else
                ss.push_back(nsToMs(t1 - t0));
            if (!waitChild(poller, 5000))
                killChild(poller);
        }
    }
    brokerStop(&broker);

    writeSamples(o, "watchdog-zemto", zs);
    writeSamples(o, "watchdog-poll", ss);
    std::string note = fmt("%zu/%zu rounds, %d lost; ZemtoMqtt p10 %.0f, p90 %.0f, max %.0f ms; "
                           "loop p10 %.0f, p90 %.0f ms",
                           zs.size(), ss.size(), failures, percentile(zs, 0.1),
                           percentile(zs, 0.9), percentile(zs, 1.0), percentile(ss, 0.1),
                           percentile(ss, 0.9));
    resultRow(o, "2 watchdog", "watched program ends → \"false\" received", median(zs),
              "while pgrep -x; sleep 1; mosquitto_pub", median(ss), "ms", note);
    return 0;
}

}  // namespace bench
