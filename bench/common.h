// Shared helpers of the benchmark driver: clocks, child processes, a broker
// on a loopback address, a threaded MQTT client for the remote side, sample
// statistics and the result rows that scripts/bench turns into a table.
#ifndef ZEMTO_BENCH_COMMON_H
#define ZEMTO_BENCH_COMMON_H

#include <stdint.h>
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/broker.h"
#include "support/files.h"
#include "support/process.h"

struct mosquitto;
struct mosquitto_message;

namespace bench {

// ---- options ---------------------------------------------------------------

// Everything the subcommands need to know, filled from the command line.
struct Options {
    std::string work;       // scratch folder, private to the driver
    std::string brokerDir;  // the brokers' own folder: password file, configs, logs
    std::string zemto;      // the program under measurement
    std::string mosquitto;  // broker executable
    std::string results;    // result rows are appended here
    std::string address;    // loopback address of this subcommand's broker
    std::string address2;   // a second broker, where one run needs two
    std::string user = "kobrel";
    std::string password;   // read from the file --password-file names
    // The watched program's name.  Unique to the run: processes of this name
    // get killed, and nobody else's may carry it.
    std::string watched = "pask.exe";
    int rounds = 0;
    int instances = 0;
    int seconds = 0;
    std::vector<int> counts;
};

// ---- time ------------------------------------------------------------------

using support::nowNs;
using support::sleepMs;
inline double nsToMs(int64_t ns) { return (double)ns / 1e6; }

// ---- child processes --------------------------------------------------------

using support::SpawnRequest;

// Starts a child and returns only after its exec succeeded, so the caller
// may count on the new image being in /proc.  -1 when it could not be
// started.  The child is killed should this driver die, and is remembered
// so that cleanUpChildren() can end it.
pid_t spawnProcess(const SpawnRequest &req);
// SIGKILL one remembered child and reap it.
void killChild(pid_t pid);
// Reap a child that ends by itself; false on timeout (the child still runs).
bool waitChild(pid_t pid, double timeoutMs, int *status = nullptr);
void forgetChild(pid_t pid);
// Ends every child still remembered, one by one by pid.
void cleanUpChildren(void);
// The environment for a ZemtoMqtt instance: ours without any display (so
// its warning box returns at once) and with the broker settings.
std::vector<std::string> zemtoEnvironment(const Options &o, const std::string &address);
// The watched program: the copy of sleep under the watched name in the
// work folder, remembered as a child.
pid_t startWatched(const Options &o);

// Waits for a process to end, by pidfd: returns the time it was seen gone,
// or -1 on timeout.
int64_t waitGoneNs(pid_t pid, double timeoutMs);

// ---- broker -----------------------------------------------------------------

// One of the driver's brokers, remembered as a child while it runs.
struct Broker {
    support::Broker run;
};

// Writes the broker's configuration into o.brokerDir (which belongs to the
// user mosquitto, to whom the broker drops when started as root; the
// script put the password file there) and starts it; returns when it
// accepts connections.  The pid is appended to <work>/pids for the
// script's clean-up.
// extraConfig: further lines for its configuration (another listener).
bool brokerStart(const Options &o, const std::string &address, Broker *b,
                 int64_t *listeningAtNs = nullptr, const std::string &extraConfig = "");
void brokerStop(Broker *b);

// ---- remote side: threaded client ---------------------------------------------

struct Message {
    std::string topic;
    std::string payload;
    bool retain;
    int64_t atNs;
};

class Remote {
public:
    Remote(const Options &o, const std::string &address, const std::string &clientId);
    ~Remote();
    bool ok() const { return mosq_ != nullptr && connected_; }
    bool subscribe(const std::string &filter);
    // Publishes and returns the time just before the call.
    int64_t publish(const std::string &topic, const std::string &payload, bool retain = false);
    // Waits for a message on topic with payload arriving after sinceNs;
    // returns its arrival time or -1 on timeout.
    int64_t waitMessage(const std::string &topic, const std::string &payload, int64_t sinceNs,
                        double timeoutMs);
    // Called on the client's thread for every message as it arrives, after
    // it is in the inbox: for work that must not wait for another thread.
    void setOnArrival(std::function<void(const Message &)> hook);

private:
    static void onConnect(struct mosquitto *, void *self, int rc);
    static void onSubscribe(struct mosquitto *, void *self, int, int, const int *);
    static void onMessage(struct mosquitto *, void *self, const struct mosquitto_message *m);
    struct mosquitto *mosq_ = nullptr;
    std::mutex lock_;
    std::condition_variable changed_;
    bool connected_ = false;
    int subacks_ = 0;
    std::vector<Message> inbox_;
    std::function<void(const Message &)> onArrival_;
};

// ---- files -------------------------------------------------------------------

using support::readFile;
using support::waitForText;
using support::writeFile;

// The processes running now: the numbered entries of /proc; -1 when unreadable.
int processCount(void);

// The least that any look-up by name can do: list /proc and read one exe
// link per process, comparing its last part with name.  The whole list is
// walked, as every instance must be found; up to max of their pids go to
// found.  The number of matches, or -1 when /proc cannot be listed.
int minimalWalk(const char *name, pid_t *found, int max);

// ---- statistics and results -------------------------------------------------------

double median(std::vector<double> v);
double percentile(std::vector<double> v, double p);
// Sorted samples with their cumulative fraction, for the plot.
void writeSamples(const Options &o, const std::string &name, std::vector<double> v);

// One row of the table: a figure of ZemtoMqtt beside its comparison.
void resultRow(const Options &o, const std::string &benchmark, const std::string &measure,
               double zemto, const std::string &comparison, double other,
               const std::string &unit, const std::string &note);
std::string fmt(const char *format, ...);

}  // namespace bench

#endif
