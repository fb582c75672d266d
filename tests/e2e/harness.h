// End-to-end harness: a real mosquitto broker on a loopback address of its
// own, the real ZemtoMqtt binary, real watched processes and a real MQTT
// client on the remote side.
#ifndef ZEMTO_E2E_HARNESS_H
#define ZEMTO_E2E_HARNESS_H

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

// Generous: these are deadlines for things that happen, not timings.
#define E2E_DEADLINE_MS 20000

// ---- broker ------------------------------------------------------------------

struct Broker {
    std::string dir;      // the test's folder, which holds the log
    std::string ownDir;   // the broker's own folder: config and password file
    std::string address;  // 127.0.0.N
    std::string user, password;
    pid_t pid;
    int addressLock = -1;     // the claim on address, held until brokerRemoveFiles
    std::string extraConfig;  // further lines for mosquitto.conf, @ADDRESS@ for address; empty for most tests
};

// Starts a broker with a password file (user, password) on the first free
// address from firstOctet to lastOctet; fails the test when none will do.
void brokerStart(Broker *b, const std::string &dir, int firstOctet, int lastOctet,
                 const std::string &user, const std::string &password);
// Writes the password file anew with this password for the user; a running
// broker reads it when started again.
void brokerSetPassword(Broker *b, const std::string &password);
// Starts it again on the same address (after brokerStop).
void brokerRestart(Broker *b);
void brokerStop(Broker *b);
// Removes the broker's own folder once it has stopped for good.
void brokerRemoveFiles(Broker *b);
// Stops and resumes the broker's process (SIGSTOP, SIGCONT): its sockets stay
// open but nothing answers.
void brokerFreeze(Broker *b);
void brokerThaw(Broker *b);
// The first address a test may try: spreads parallel tests over the range.
int brokerOctetFor(const std::string &testName, int firstOctet, int lastOctet);

// ---- remote side -------------------------------------------------------------

struct Received {
    std::string topic, payload;
    bool retain;
};

struct Remote {
    struct mosquitto *mosq;
    std::mutex lock;
    std::vector<Received> messages;
    bool connected;
};

// Connects with the library's own thread; waits until the broker accepted.
void remoteConnect(Remote *r, const Broker &b, const std::string &clientId);
void remoteSubscribe(Remote *r, const std::string &filter);
// Publishes at QoS 1 and waits until the broker has it.
void remotePublish(Remote *r, const std::string &topic, const std::string &payload, bool retain);
// Waits for a message on topic with payload; true when one arrived.
bool remoteWaitFor(Remote *r, const std::string &topic, const std::string &payload, int retain,
                   int timeoutMs = E2E_DEADLINE_MS);
std::vector<Received> remoteMessages(Remote *r);
void remoteDisconnect(Remote *r);

// ---- the program -------------------------------------------------------------

struct Program {
    std::string binary;  // what programStart runs; empty: ZEMTO_BINARY
    pid_t pid;
    int stdinFd;
    std::string outputPath;
    int status;  // waitpid status once ended
    bool ended;
};

// Starts the binary in a session of its own (no controlling terminal, no
// display: its boxes return at once) with exactly this environment, plus the
// sanitizers' options when the test run has them.
void programStart(Program *p, const std::vector<std::string> &args,
                  const std::map<std::string, std::string> &env, const std::string &outputPath);
// The same, with the binary run through a launcher command (e.g. setpriv to
// another user), which is given the binary and args after its own words.
void programStartVia(Program *p, const std::vector<std::string> &launcher,
                     const std::vector<std::string> &args,
                     const std::map<std::string, std::string> &env, const std::string &outputPath);
std::string programOutput(const Program &p);
// The output without the time prefixes; fails the test when a line lacks one.
std::string programText(const Program &p);
int countOf(const std::string &haystack, const std::string &needle);
// Waits until the text holds needle at least count times.
bool programWaitFor(Program *p, const std::string &needle, int count = 1,
                    int timeoutMs = E2E_DEADLINE_MS);
void programType(Program *p, const std::string &keys);
void programCloseInput(Program *p);
bool programWaitExit(Program *p, int timeoutMs = E2E_DEADLINE_MS);
bool programRunning(Program *p);
void programKill(Program *p);

// Runs with a wrong command line all take the default device and watched
// program, and only one run of those may live on the PC at a time: a test
// that starts such runs holds this for its length, so that tests in
// parallel take turns.
struct DefaultRunTurn {
    int fd;
    DefaultRunTurn();
    ~DefaultRunTurn();
};

// ---- watched processes -------------------------------------------------------

// A long sleeper whose executable is a copy of sleep named exeName in dir.
pid_t watchedStart(const std::string &dir, const std::string &exeName);
// Waits for the child to end; true when it did.
bool watchedWaitGone(pid_t pid, int timeoutMs = E2E_DEADLINE_MS);
bool watchedAlive(pid_t pid);
void watchedKill(pid_t pid);

// ---- files -------------------------------------------------------------------

std::string makeTempDir(const std::string &tag);
void writeFile(const std::string &path, const std::string &text, int mode);
// The whole file; empty when it cannot be read.
std::string readFileText(const std::string &path);
void removeTree(const std::string &dir);
// Runs a command with its output thrown away; its exit status, -1 when it
// did not exit.
int runCommand(const std::vector<std::string> &argv);
// The same, with input as its standard input: the way to hand a command a
// secret, which on its command line every user could read.
int runCommandWithInput(const std::vector<std::string> &argv, const std::string &input);
void sleepMs(int ms);

#endif
