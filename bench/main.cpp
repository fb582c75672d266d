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
            "[--password P] [--watched NAME] [--rounds N] [--instances N] [--seconds N] [--counts A,B,C]\n");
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

int main(int argc, char **argv)
{
    if (argc < 2)
        usage();
    std::string what = argv[1];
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
        else if (a == "--password") o.password = v;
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

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(watchSignals, set).detach();
    signal(SIGPIPE, SIG_IGN);

    mosquitto_lib_init();
    int rc;
    if (what == "disconnect") rc = runDisconnect(o);
    else if (what == "watchdog") rc = runWatchdog(o);
    else if (what == "scan") rc = runScan(o);
    else if (what == "footprint") rc = runFootprint(o);
    else if (what == "fleet") rc = runFleet(o);
    else if (what == "tls") rc = runTls(o);
    else usage();
    cleanUpChildren();
    mosquitto_lib_cleanup();
    return rc;
}
