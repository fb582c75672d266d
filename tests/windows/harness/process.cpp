/*
 * Starts, watches and ends child processes, on top of the support library's process functions. A
 * Child owns one process: moving it hands the process over, and destroying it kills whatever still
 * runs. The end is noticed only when someone asks, and the exit status is recorded at that moment.
 * Short helper programs bypass Child and are run to completion in one call, with the same
 * environment handling.
 */
#include "harness/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "support/files.h"

extern char **environ;

namespace e2e {

bool waitUntil(const std::function<bool()> &cond, Seconds limit)
{
    // The limit is converted from seconds to milliseconds, so 0.5 becomes 500; 50 is the pause
    // between checks.
    return support::waitUntil(cond, limit.count() * 1000, 50);
}

static std::vector<std::string> buildEnvironment(const EnvChanges &changes)
{
    std::map<std::string, std::string> vars;
    for (char **e = environ; *e; e++) {
        // Only the first '=' separates name from value, so "A=b=c" gives A the value "b=c".
        // Entries without one are dropped.
        const char *eq = strchr(*e, '=');
        if (eq)
            vars[std::string(*e, (size_t)(eq - *e))] = eq + 1;
    }
    // Applied after the inherited variables, so a change wins over the runner's value. The map
    // keeps one entry per name.
    for (const auto &[name, value] : changes) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> out;
    for (const auto &[name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}

// A process group of its own, so that a terminal's signals meant for the
// test runner do not reach it and it is ended only by pid; none of the
// runner's descriptors.
static support::SpawnRequest request(const std::vector<std::string> &argv, const EnvChanges &env,
                                     const std::string &cwd)
{
    support::SpawnRequest s;
    s.argv = argv;
    s.env = buildEnvironment(env);
    s.cwd = cwd;
    s.newGroup = true;
    s.closeOthers = true;
    return s;
}

// The default member values are in place before the assignment runs, so its kill() finds no
// process to end.
Child::Child(Child &&other) noexcept { *this = std::move(other); }

Child &Child::operator=(Child &&other) noexcept
{
    if (this != &other) {
        // The process held so far is ended first, since its pid is about to be overwritten and
        // nothing could reap it afterwards.
        kill();
        pid_ = other.pid_;
        ended_ = other.ended_;
        status_ = other.status_;
        name_ = std::move(other.name_);
        // Without this, the moved-from object's destructor would kill the process that now belongs
        // to this one.
        other.pid_ = -1;
        other.ended_ = false;
    }
    return *this;
}

Child::~Child() { kill(); }

Child Child::start(const std::vector<std::string> &argv, const EnvChanges &env,
                   const std::string &cwd, const std::string &outFile, int passFd)
{
    int fd = -1;
    if (!outFile.empty()) {
        fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot open " + outFile + ": " + strerror(errno));
    }
    support::SpawnRequest s = request(argv, env, cwd);
    s.stdoutFd = fd;
    s.passFd = passFd;
    std::string error;
    Child c;
    c.pid_ = support::startProcess(s, &error);
    // The child has its own copy by now. passFd is left open, as it belongs to the caller.
    if (fd >= 0)
        close(fd);
    if (c.pid_ < 0)
        throw std::runtime_error(error);
    for (const auto &a : argv)
        c.name_ += (c.name_.empty() ? "" : " ") + a;
    return c;
}

bool Child::running()
{
    // Once the end is recorded, the pid is not probed or signalled again, because the system may
    // give the number to another process.
    if (pid_ <= 0 || ended_)
        return false;
    int raw = 0;
    if (support::childRunning(pid_, &raw))
        return true;
    ended_ = true;
    status_ = support::exitCode(raw);
    return false;
}

bool Child::waitExit(Seconds limit)
{
    return waitUntil([this] { return !running(); }, limit);
}

void Child::kill()
{
    // Asking running() first keeps the real exit status of a process that ended by itself, and
    // makes a second call harmless.
    if (!running())
        return;
    int raw = 0;
    support::killChild(pid_, &raw);
    ended_ = true;
    status_ = support::exitCode(raw);
}

std::string Child::describe() const
{
    std::ostringstream s;
    s << "pid " << pid_ << " (" << name_ << ")";
    // Shows the state last recorded and does not probe, so an end appears here only after
    // running(), waitExit() or kill() has noticed it.
    if (ended_)
        s << ", ended with status " << status_;
    return s.str();
}

RunResult run(const std::vector<std::string> &argv, const EnvChanges &env, Seconds limit)
{
    return support::runProgram(request(argv, env, ""), limit.count() * 1000);
}

std::string readFile(const std::string &path) { return support::readFile(path); }

void writeFile(const std::string &path, const std::string &text)
{
    if (!support::writeFile(path, text))
        throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string &path)
{
    struct stat st;
    // True for folders as well as files. A symbolic link is followed, so one with a missing target
    // counts as absent.
    return stat(path.c_str(), &st) == 0;
}

void makeDirs(const std::string &path)
{
    if (!support::makeDirs(path))
        throw std::runtime_error("mkdir -p " + path + " failed");
}

void removeTree(const std::string &path)
{
    // A default-constructed WinePrefix has an empty path, so a mistaken call with it throws here
    // and deletes nothing.
    if (path.empty() || path == "/")
        throw std::runtime_error("refusing to remove " + path);
    support::removeTree(path);
}

}  // namespace e2e
