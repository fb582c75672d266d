// Child processes of the end-to-end tests: started with a chosen
// environment, working folder and output file, watched and ended by pid.
#ifndef ZEMTO_WIN_E2E_PROCESS_H
#define ZEMTO_WIN_E2E_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace e2e {

using Seconds = std::chrono::duration<double>;

// Generous limits for waiting on wine, X and the broker; none of them is a
// statement about speed, only a bound on how long a broken run hangs.
constexpr Seconds kStartLimit{90};
constexpr Seconds kEventLimit{60};

// Changes to the test's own environment for a child: a value sets the
// variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Polls cond every 50 ms until it holds or limit has passed.
bool waitUntil(const std::function<bool()> &cond, Seconds limit);

class Child {
public:
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    Child(Child &&other) noexcept;
    Child &operator=(Child &&other) noexcept;
    // Ends the process if it still runs.
    ~Child();

    // Starts argv[0] (searched in PATH) with the changed environment, in
    // folder cwd (empty: the test's own), standard output and error
    // appended to outFile (empty: /dev/null), standard input /dev/null.
    // passFd, when given, is handed to the child as its descriptor 3.
    static Child start(const std::vector<std::string> &argv, const EnvChanges &env,
                       const std::string &cwd, const std::string &outFile, int passFd = -1);

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // True while the process has not ended.
    bool running();
    // Waits until the process has ended; false when limit passed first.
    bool waitExit(Seconds limit);
    // After the end: the exit code, or 128 + signal for a killed process.
    int exitStatus() const { return status_; }
    // SIGKILL by pid, then reaps it.
    void kill();
    std::string describe() const;

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
    std::string name_;
};

// status: exit code, 128 + signal, or -1 when it had to be killed;
// output: standard output and error together.
using support::RunResult;

// Runs a short helper program to its end and collects what it printed; a
// helper still running after limit is killed.
RunResult run(const std::vector<std::string> &argv, const EnvChanges &env = {},
              Seconds limit = Seconds{60});

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &text);
bool fileExists(const std::string &path);
// mkdir -p
void makeDirs(const std::string &path);
// rm -rf; only ever called on folders below the tests' own work folder.
void removeTree(const std::string &path);

}  // namespace e2e

#endif
