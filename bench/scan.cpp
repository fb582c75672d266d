// The cost of one look-up of the watched program in the process list, with
// many processes running, beside pgrep, pidof and a bare listing of /proc.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "benchmarks.h"
#include "common.h"
#include "host/process_watch.h"

namespace bench {

// A name no process has, so that every tool walks the whole list: the
// watchdog's worst case, and the only one in which the three tools do the
// same work.
static const char ABSENT[] = "zemto-absent.exe";

// Idle processes: forks of this driver that only wait.  They die with the
// driver, and are ended by pid afterwards.
static std::vector<pid_t> startIdle(int n)
{
    std::vector<pid_t> pids;
    pid_t parent = getpid();
    for (int i = 0; i < n; i++) {
        pid_t pid = fork();
        if (pid < 0)
            break;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(0);
            for (;;)
                pause();
        }
        pids.push_back(pid);
    }
    return pids;
}

static void endIdle(const std::vector<pid_t> &pids)
{
    for (pid_t pid : pids)
        kill(pid, SIGKILL);
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
}

static double timeProcess(const std::vector<std::string> &argv)
{
    SpawnRequest s;
    s.argv = argv;
    int64_t t0 = nowNs();
    pid_t pid = spawnProcess(s);
    if (pid < 0)
        return -1;
    waitChild(pid, 60000);
    return nsToMs(nowNs() - t0);
}

struct Point {
    int total, idle, reps, procReps;
    double find, floor, pgrep, pidof, walk;
};

// The medians with n idle processes more.  The methods alternate, so that a
// slow spell of the machine hits all.
static Point measureAt(int n)
{
    std::vector<pid_t> idle = startIdle(n);
    if ((int)idle.size() < n)
        fprintf(stderr, "bench: only %zu of %d idle processes started\n", idle.size(), n);
    sleepMs(300);
    Point p = {processCount(), n, n <= 100 ? 400 : n <= 1000 ? 100 : 30,
               n <= 100 ? 60 : n <= 1000 ? 30 : 15, 0, 0, 0, 0, 0};
    std::vector<double> find, floor, pgrep, pidof, walk;
    for (int r = 0; r < p.reps; r++) {
        int64_t t0 = nowNs();
        bool found = findProcess(ABSENT);
        int64_t t1 = nowNs();
        int c = processCount();
        int64_t t2 = nowNs();
        pid_t pid;
        int w = minimalWalk(ABSENT, &pid, 1);
        int64_t t3 = nowNs();
        if (found || c < 0 || w != 0)
            fprintf(stderr, "bench: unexpected scan result\n");
        find.push_back(nsToMs(t1 - t0));
        floor.push_back(nsToMs(t2 - t1));
        walk.push_back(nsToMs(t3 - t2));
    }
    for (int r = 0; r < p.procReps; r++) {
        pgrep.push_back(timeProcess({"pgrep", "-x", ABSENT}));
        pidof.push_back(timeProcess({"pidof", ABSENT}));
    }
    endIdle(idle);
    p.find = median(find);
    p.floor = median(floor);
    p.pgrep = median(pgrep);
    p.pidof = median(pidof);
    p.walk = median(walk);
    return p;
}

static void reportAt(const Options &o, const Point &p)
{
    std::string what = fmt("%d processes (%d idle started)", p.total, p.idle);
    resultRow(o, "3 scan", "findProcess, " + what, p.find, "pgrep -x (whole run)", p.pgrep, "ms",
              fmt("%d / %d runs", p.reps, p.procReps));
    resultRow(o, "3 scan", "findProcess, " + what, p.find, "pidof (whole run)", p.pidof, "ms", "");
    resultRow(o, "3 scan", "findProcess, " + what, p.find, "readdir /proc only", p.floor, "ms",
              fmt("findProcess %.2f µs per process", p.find * 1000 / p.total));
    resultRow(o, "3 scan", "findProcess, " + what, p.find,
              "readdir + readlinkat exe per process (floor)", p.walk, "ms",
              fmt("the floor %.2f µs per process", p.walk * 1000 / p.total));
}

static void reportGrowth(const Options &o, const std::vector<Point> &points, int baseline)
{
    if (points.size() < 2)
        return;
    const Point &a = points.front(), &b = points.back();
    double dn = (double)(b.total - a.total);
    auto slope = [&](double x, double y) { return (y - x) * 1000 / dn; };
    resultRow(o, "3 scan", "growth per extra process (µs)", slope(a.find, b.find), "pgrep -x",
              slope(a.pgrep, b.pgrep), "µs",
              fmt("pidof %.2f, /proc listing %.3f µs; baseline %d processes",
                  slope(a.pidof, b.pidof), slope(a.floor, b.floor), baseline));
    resultRow(o, "3 scan", "growth per extra process (µs)", slope(a.find, b.find),
              "readdir + readlinkat exe (floor)", slope(a.walk, b.walk), "µs", "");
}

// scan.dat, for the plot.
static void writePlotData(const Options &o, const std::vector<Point> &points)
{
    FILE *f = fopen((o.work + "/scan.dat").c_str(), "w");
    if (!f)
        return;
    for (const Point &p : points)
        fprintf(f, "%d %.6f %.6f %.6f %.6f %.6f\n", p.total, p.find, p.floor, p.pgrep, p.pidof,
                p.walk);
    fclose(f);
}

int runScan(const Options &o)
{
    int baseline = processCount();
    std::vector<Point> points;
    for (int n : o.counts) {
        points.push_back(measureAt(n));
        reportAt(o, points.back());
        sleepMs(300);
    }
    reportGrowth(o, points, baseline);
    writePlotData(o, points);
    return 0;
}

}  // namespace bench
