// What the program costs while it waits: resident memory, CPU time and
// wake-ups over an idle spell, link down and link up, beside mosquitto_sub
// subscribed to the same kind of tree, all three in the same spell.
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

int runFootprint(const Options &o)
{
    Broker broker;
    if (!brokerStart(o, o.address, &broker))
        return 1;
    Remote remote(o, o.address, "bench-remote");
    pid_t watched = startWatched(o);

    std::string downLog = o.work + "/footprint-down.log", upLog = o.work + "/footprint-up.log";
    pid_t down = startZemto(o, "FOOTD00", downLog);
    pid_t up = startZemto(o, "FOOTU00", upLog);
    SpawnRequest s;
    s.argv = {"mosquitto_sub", "-h", o.address, "-p", "1883", "-i", "bench-footprint-sub", "-k", "30", "-q", "0", "-t", "kobrel/device/FOOTS00/+"};
    pid_t sub = spawnProcess(s);
    if (!remote.ok() || watched < 0 || down < 0 || up < 0 || sub < 0 ||
        waitForText(downLog, "mqtt: subscribed", 0, 10000) < 0 ||
        waitForText(upLog, "mqtt: subscribed", 0, 10000) < 0) {
        fprintf(stderr, "bench: footprint set-up failed\n");
        return 1;
    }
    remote.publish("kobrel/device/FOOTU00/link", "true");
    if (waitForText(upLog, "mqtt: link = true", 0, 5000) < 0) {
        fprintf(stderr, "bench: link up not seen\n");
        return 1;
    }
    sleepMs(1000);

    pid_t who[3] = {down, up, sub};
    Usage before[3], after[3];
    for (int i = 0; i < 3; i++)
        before[i] = usageOf(who[i]);
    int64_t t0 = nowNs();
    sleepMs(o.seconds * 1000.0);
    double secs = nsToMs(nowNs() - t0) / 1000;
    for (int i = 0; i < 3; i++)
        after[i] = usageOf(who[i]);

    killChild(down);
    killChild(up);
    killChild(sub);
    killChild(watched);
    brokerStop(&broker);

    const char *name[2] = {"link down", "link up"};
    Usage &m = after[2];
    double mCpu = after[2].cpuMs - before[2].cpuMs;
    double mWake = (double)(after[2].switches - before[2].switches) / secs;
    for (int i = 0; i < 2; i++) {
        double cpu = after[i].cpuMs - before[i].cpuMs;
        double wake = (double)(after[i].switches - before[i].switches) / secs;
        resultRow(o, "4 footprint", fmt("resident memory, %s", name[i]), (double)after[i].rssKiB,
                  "mosquitto_sub", (double)m.rssKiB, "KiB",
                  fmt("peak %ld vs %ld, PSS %ld vs %ld, private dirty %ld vs %ld KiB",
                      after[i].hwmKiB, m.hwmKiB, after[i].pssKiB, m.pssKiB,
                      after[i].privateKiB, m.privateKiB));
        resultRow(o, "4 footprint", fmt("CPU time in %.0f s idle, %s", secs, name[i]), cpu,
                  "mosquitto_sub", mCpu, "ms",
                  fmt("wake-ups %.2f/s vs %.2f/s", wake, mWake));
    }
    return 0;
}

}  // namespace bench
