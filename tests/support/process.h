// Child processes of the tests and the benchmarks: started with a chosen
// environment, folder and descriptors, waited for with a deadline and ended
// by pid; short helper programs run to their end; the watched program's
// stand-in.  Failures come back as return values and messages, so that the
// GoogleTest harnesses and the benchmark driver alike can use it.
#ifndef ZEMTO_TEST_SUPPORT_PROCESS_H
#define ZEMTO_TEST_SUPPORT_PROCESS_H

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace support {

// ---- time ----------------------------------------------------------------------

int64_t nowNs(void);
long long nowMs(void);
void sleepMs(double ms);
// Polls cond every pollMs until it holds or timeoutMs has passed.
bool waitUntil(const std::function<bool()> &cond, double timeoutMs, double pollMs = 10);

// ---- starting a child ----------------------------------------------------------

struct SpawnRequest {
    std::vector<std::string> argv;  // argv[0] searched in PATH
    std::vector<std::string> env;   // the child's whole environment; empty: ours
    std::string cwd;                // empty: ours
    int stdinFd = -1;               // -1: /dev/null
    int stdoutFd = -1;              // -1: /dev/null
    int stderrFd = -2;              // -2: same as stdout, -1: /dev/null
    int passFd = -1;                // handed to the child as its descriptor 3
    bool closeOthers = false;       // every other descriptor closed in the child
    bool newSession = false;        // no controlling terminal: a terminal's signals miss it
    bool newGroup = false;          // a process group of its own, for the same reason
    bool dieWithParent = false;     // SIGKILL should the starting thread's process die
    std::vector<int> closeInChild;  // pipe ends the child must not keep
};

// Starts a child with an empty signal mask and the default action for the
// signals a test runner may ignore, and returns only after its exec
// succeeded (a pipe that the exec closes tells), so the caller may count on
// the new image being in /proc.  -1, and why in *error, when it could not
// be started.
pid_t startProcess(const SpawnRequest &req, std::string *error = nullptr);

// waitpid's status as a number: the exit code, or 128 + the signal.
int exitCode(int rawStatus);
// Reaps a child that ends by itself; false on timeout (the child still
// runs).  A pid that is no child of ours counts as ended.
bool waitChild(pid_t pid, double timeoutMs, int *rawStatus = nullptr);
// True while the child has not ended; reaps it once it has.
bool childRunning(pid_t pid, int *rawStatus = nullptr);
// SIGKILL and reap, when it still runs.
void killChild(pid_t pid, int *rawStatus = nullptr);
// SIGTERM, then SIGKILL once graceMs has passed; reaped either way.
void stopChild(pid_t pid, double graceMs);

// ---- short helper programs ------------------------------------------------------

struct RunResult {
    int status = -1;      // exit code, 128 + signal; -1 when it did not start or was killed at the deadline
    bool exited = false;  // it ended by exit, not by a signal
    std::string output;   // standard output and error together
};

// Runs how.argv to its end with input as its standard input: the way to
// hand a command a secret, which on its command line every user could
// read.  Collects what it printed; one still running after timeoutMs
// (negative: no limit) is killed.
RunResult runProgram(SpawnRequest how, double timeoutMs = -1, const std::string &input = "");

// ---- the watched program's stand-in ----------------------------------------------

// A copy of sleep at path (made when missing, so that its /proc exe link,
// its argv[0] and its comm all carry the name), started to sleep for
// seconds ("infinity" too).  -1 and why in *error when it could not start.
pid_t startWatched(const std::string &path, const std::string &seconds, std::string *error = nullptr,
                   bool dieWithParent = false);

}  // namespace support

#endif
