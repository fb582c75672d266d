// zemto-bench: the driver behind scripts/bench.  Runs one benchmark against
// a broker it starts on a loopback address and appends its rows to the
// results file.  Timings are reported, never judged: it fails only when a
// benchmark could not be run at all.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mosquitto.h>

#include <thread>

#include "benchmarks.h"
#include "common.h"

using namespace bench;

static void usage(void)
{
    fprintf(stderr,
            "usage: zemto-bench disconnect|watchdog|scan|footprint|fleet|tls --work DIR "
            "--results FILE [--zemto PATH] [--mosquitto PATH] [--address A] [--address2 A] "
            "[--broker-dir DIR] [--password-file FILE] [--watched NAME] [--rounds N] [--instances N] [--seconds N] [--counts A,B,C]\n");
    exit(2);
}

// Interrupted: end what we started, by pid, and go.
static void watchSignals(sigset_t set)
{
    int sig = 0;
    sigwait(&set, &sig);
    cleanUpChildren();
    _exit(128 + sig);
}

// A file, so that the password is on no command line.
static std::string readPassword(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "r");
    char line[256] = "";
    if (!f || !fgets(line, sizeof line, f))
        usage();
    fclose(f);
    std::string password = line;
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
        password.pop_back();
    return password;
}

static Options parseOptions(int argc, char **argv)
{
    Options o;
    o.mosquitto = "mosquitto";
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            usage();
        std::string v = argv[++i];
        if (a == "--work") o.work = v;
        else if (a == "--results") o.results = v;
        else if (a == "--zemto") o.zemto = v;
        else if (a == "--mosquitto") o.mosquitto = v;
        else if (a == "--address") o.address = v;
        else if (a == "--address2") o.address2 = v;
        else if (a == "--broker-dir") o.brokerDir = v;
        else if (a == "--password-file") o.password = readPassword(v);
        else if (a == "--watched") o.watched = v;
        else if (a == "--rounds") o.rounds = atoi(v.c_str());
        else if (a == "--instances") o.instances = atoi(v.c_str());
        else if (a == "--seconds") o.seconds = atoi(v.c_str());
        else if (a == "--counts") {
            for (char *t = strtok(&v[0], ","); t; t = strtok(NULL, ","))
                o.counts.push_back(atoi(t));
        } else
            usage();
    }
    if (o.work.empty() || o.results.empty())
        usage();
    if (o.brokerDir.empty())
        o.brokerDir = o.work;
    return o;
}

static int runBenchmark(const std::string &what, const Options &o)
{
    if (what == "disconnect") return runDisconnect(o);
    if (what == "watchdog") return runWatchdog(o);
    if (what == "scan") return runScan(o);
    if (what == "footprint") return runFootprint(o);
    if (what == "fleet") return runFleet(o);
    if (what == "tls") return runTls(o);
    usage();
    return 2;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        usage();
    std::string what = argv[1];
    Options o = parseOptions(argc, argv);

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(watchSignals, set).detach();
    signal(SIGPIPE, SIG_IGN);

    mosquitto_lib_init();
    int rc = runBenchmark(what, o);
    cleanUpChildren();
    mosquitto_lib_cleanup();
    return rc;
}
