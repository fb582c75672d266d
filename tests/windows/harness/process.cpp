#include "harness/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace e2e {

using Clock = std::chrono::steady_clock;

bool waitUntil(const std::function<bool()> &cond, Seconds limit)
{
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
    for (;;) {
        if (cond())
            return true;
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

static std::vector<std::string> buildEnvironment(const EnvChanges &changes)
{
    std::map<std::string, std::string> vars;
    for (char **e = environ; *e; e++) {
        const char *eq = strchr(*e, '=');
        if (eq)
            vars[std::string(*e, (size_t)(eq - *e))] = eq + 1;
    }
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

static std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> out;
    for (auto &t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

static int decodeStatus(int raw)
{
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return -1;
}

// fork and exec; outFd (or /dev/null when negative) becomes standard output
// and error.  Everything the child needs is prepared before the fork.
static pid_t spawn(const std::vector<std::string> &argv, const EnvChanges &env,
                   const std::string &cwd, int outFd, int keepFd = -1)
{
    std::vector<std::string> args = argv;
    std::vector<std::string> envTexts = buildEnvironment(env);
    std::vector<char *> argp = pointers(args);
    std::vector<char *> envp = pointers(envTexts);
    // execvpe searches the PATH of the new environment.
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + strerror(errno));
    if (pid == 0) {
        // A process group of its own, so that a terminal's signals meant for
        // the test runner do not reach it and it is ended only by pid.
        setpgid(0, 0);
        int in = open("/dev/null", O_RDONLY);
        int out = outFd >= 0 ? outFd : open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        if (keepFd >= 0 && keepFd != 3)
            dup2(keepFd, 3);  // dup2 clears close-on-exec on the copy
        else if (keepFd == 3)
            fcntl(3, F_SETFD, 0);
        long maxFd = sysconf(_SC_OPEN_MAX);
        for (long fd = keepFd >= 0 ? 4 : 3; fd < maxFd && fd < 4096; fd++)
            close((int)fd);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    return pid;
}

Child::Child(Child &&other) noexcept { *this = std::move(other); }

Child &Child::operator=(Child &&other) noexcept
{
    if (this != &other) {
        kill();
        pid_ = other.pid_;
        ended_ = other.ended_;
        status_ = other.status_;
        name_ = std::move(other.name_);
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
    Child c;
    try {
        c.pid_ = spawn(argv, env, cwd, fd, passFd);
    } catch (...) {
        if (fd >= 0)
            close(fd);
        throw;
    }
    if (fd >= 0)
        close(fd);
    for (const auto &a : argv)
        c.name_ += (c.name_.empty() ? "" : " ") + a;
    return c;
}

bool Child::running()
{
    if (pid_ <= 0 || ended_)
        return false;
    int raw = 0;
    pid_t r;
    do
        r = waitpid(pid_, &raw, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == pid_) {
        ended_ = true;
        status_ = decodeStatus(raw);
        return false;
    }
    return r == 0;
}

bool Child::waitExit(Seconds limit)
{
    return waitUntil([this] { return !running(); }, limit);
}

void Child::kill()
{
    if (pid_ <= 0 || ended_ || !running())
        return;
    ::kill(pid_, SIGKILL);
    int raw = 0;
    if (waitpid(pid_, &raw, 0) == pid_) {
        ended_ = true;
        status_ = decodeStatus(raw);
    }
}

std::string Child::describe() const
{
    std::ostringstream s;
    s << "pid " << pid_ << " (" << name_ << ")";
    if (ended_)
        s << ", ended with status " << status_;
    return s.str();
}

RunResult run(const std::vector<std::string> &argv, const EnvChanges &env, Seconds limit)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_t pid;
    try {
        pid = spawn(argv, env, "", fds[1]);
    } catch (...) {
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    close(fds[1]);
    RunResult result;
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
    bool killed = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        struct pollfd p = {fds[0], POLLIN, 0};
        int n = poll(&p, 1, (int)std::min<long long>(left.count(), 1000));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            continue;
        char buf[4096];
        ssize_t got = read(fds[0], buf, sizeof buf);
        if (got <= 0)
            break;
        result.output.append(buf, (size_t)got);
    }
    close(fds[0]);
    int raw = 0;
    waitpid(pid, &raw, 0);
    result.status = killed ? -1 : decodeStatus(raw);
    return result;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void makeDirs(const std::string &path)
{
    RunResult r = run({"mkdir", "-p", path});
    if (r.status != 0)
        throw std::runtime_error("mkdir -p " + path + ": " + r.output);
}

void removeTree(const std::string &path)
{
    if (path.empty() || path == "/")
        throw std::runtime_error("refusing to remove " + path);
    run({"rm", "-rf", path});
}

}  // namespace e2e
