// What the program costs while it waits: resident memory, CPU time and
// wake-ups over an idle spell, link down and link up, beside mosquitto_sub
// subscribed to the same kind of tree, all three kinds in the same spell,
// several instances of each.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "benchmarks.h"
#include "common.h"

namespace bench {

struct Usage {
    double cpuMs = 0;      // on-CPU time of all threads
    long switches = 0;     // voluntary context switches: sleeps ended
    long rssKiB = 0;
    long hwmKiB = 0;
    long pssKiB = 0;       // shared pages counted by their share
    long privateKiB = 0;   // dirty pages of its own
};

static long statusField(const std::string &status, const char *name)
{
    size_t at = status.find(name);
    return at == std::string::npos ? -1 : atol(status.c_str() + at + strlen(name));
}

static Usage usageOf(pid_t pid)
{
    Usage u;
    std::string base = "/proc/" + std::to_string(pid);
    std::string status = readFile(base + "/status");
    u.rssKiB = statusField(status, "VmRSS:");
    u.hwmKiB = statusField(status, "VmHWM:");
    std::string rollup = readFile(base + "/smaps_rollup");
    u.pssKiB = statusField(rollup, "Pss:");
    u.privateKiB = statusField(rollup, "Private_Dirty:");
    DIR *d = opendir((base + "/task").c_str());
    if (!d)
        return u;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.')
            continue;
        std::string task = base + "/task/" + e->d_name;
        // schedstat: nanoseconds on the CPU, first field.
        std::string s = readFile(task + "/schedstat");
        u.cpuMs += atof(s.c_str()) / 1e6;
        u.switches += statusField(readFile(task + "/status"), "voluntary_ctxt_switches:");
    }
    closedir(d);
    return u;
}

static pid_t startZemto(const Options &o, const std::string &device, const std::string &log)
{
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    SpawnRequest s;
    s.argv = {o.zemto, device, o.watched};
    s.env = zemtoEnvironment(o, o.address);
    s.stdoutFd = fd;
    s.newSession = true;
    pid_t pid = spawnProcess(s);
    close(fd);
    return pid;
}

// Medians over the instances of one kind: each process lies where address
// space randomisation put it, and the kernel maps a file's pages in blocks
// around each one touched, so one process's resident set can be 100 KiB
// above or below the next one's.
struct Kind {
    std::vector<pid_t> pids;
    std::vector<Usage> before, after;
    double rss, hwm, pss, priv, cpu, wake;
};

static void summarise(Kind *k, double secs)
{
    std::vector<double> rss, hwm, pss, priv, cpu, wake;
    for (size_t i = 0; i < k->pids.size(); i++) {
        const Usage &a = k->after[i], &b = k->before[i];
        rss.push_back((double)a.rssKiB);
        hwm.push_back((double)a.hwmKiB);
        pss.push_back((double)a.pssKiB);
        priv.push_back((double)a.privateKiB);
        cpu.push_back(a.cpuMs - b.cpuMs);
        wake.push_back((double)(a.switches - b.switches) / secs);
    }
    k->rss = median(rss);
    k->hwm = median(hwm);
    k->pss = median(pss);
    k->priv = median(priv);
    k->cpu = median(cpu);
    k->wake = median(wake);
}

int runFootprint(const Options &o)
{
    int n = o.instances > 0 ? o.instances : 1;
    Broker broker;
    if (!brokerStart(o, o.address, &broker))
        return 1;
    Remote remote(o, o.address, "bench-remote");
    pid_t watched = startWatched(o);

    Kind down, up, sub;
    std::vector<std::string> downLogs, upLogs;
    bool ok = remote.ok() && watched > 0;
    for (int i = 0; i < n && ok; i++) {
        downLogs.push_back(o.work + fmt("/footprint-down-%d.log", i));
        upLogs.push_back(o.work + fmt("/footprint-up-%d.log", i));
        down.pids.push_back(startZemto(o, fmt("FOOTD%02d", i), downLogs.back()));
        up.pids.push_back(startZemto(o, fmt("FOOTU%02d", i), upLogs.back()));
        SpawnRequest s;
        s.argv = {"mosquitto_sub", "-h", o.address, "-p", "1883", "-i", fmt("bench-footprint-sub-%d", i),
                  "-k", "30", "-q", "0", "-t", fmt("kobrel/device/FOOTS%02d/+", i)};
        sub.pids.push_back(spawnProcess(s));
        ok = down.pids.back() > 0 && up.pids.back() > 0 && sub.pids.back() > 0;
    }
    for (int i = 0; i < n && ok; i++)
        ok = waitForText(downLogs[(size_t)i], "mqtt: subscribed", 0, 10000) >= 0 &&
             waitForText(upLogs[(size_t)i], "mqtt: subscribed", 0, 10000) >= 0;
    if (!ok) {
        fprintf(stderr, "bench: footprint set-up failed\n");
        return 1;
    }
    for (int i = 0; i < n; i++) {
        remote.publish(fmt("kobrel/device/FOOTU%02d/link", i), "true");
        if (waitForText(upLogs[(size_t)i], "mqtt: link = true", 0, 5000) < 0) {
            fprintf(stderr, "bench: link up not seen\n");
            return 1;
        }
    }
    sleepMs(1000);

    Kind *kinds[3] = {&down, &up, &sub};
    for (Kind *k : kinds)
        for (pid_t pid : k->pids)
            k->before.push_back(usageOf(pid));
    int64_t t0 = nowNs();
    sleepMs(o.seconds * 1000.0);
    double secs = nsToMs(nowNs() - t0) / 1000;
    for (Kind *k : kinds)
        for (pid_t pid : k->pids)
            k->after.push_back(usageOf(pid));

    for (Kind *k : kinds)
        for (pid_t pid : k->pids)
            killChild(pid);
    killChild(watched);
    brokerStop(&broker);

    for (Kind *k : kinds)
        summarise(k, secs);
    const char *name[2] = {"link down", "link up"};
    for (int i = 0; i < 2; i++) {
        const Kind &z = *kinds[i];
        resultRow(o, "4 footprint", fmt("resident memory, %s", name[i]), z.rss, "mosquitto_sub",
                  sub.rss, "KiB",
                  fmt("medians of %d each; peak %.0f vs %.0f, PSS %.0f vs %.0f, private dirty "
                      "%.0f vs %.0f KiB",
                      n, z.hwm, sub.hwm, z.pss, sub.pss, z.priv, sub.priv));
        resultRow(o, "4 footprint", fmt("CPU time in %.0f s idle, %s", secs, name[i]), z.cpu,
                  "mosquitto_sub", sub.cpu, "ms",
                  fmt("wake-ups %.2f/s vs %.2f/s", z.wake, sub.wake));
    }
    return 0;
}

}  // namespace bench
