/*
 * Starts child processes with fork and exec, waits for them on the monotonic clock and reaps them.
 * startProcess holds the fork; runProgram and startWatched fill a SpawnRequest and go through it,
 * one to exchange input and output over pipes, the other to run a copy of sleep. The waiting and
 * stopping functions rest on childRunning, which reaps the child as soon as it sees the end. The
 * raw status therefore reaches the call that noticed the end, and a later call on the same pid
 * gets none.
 */
#include "support/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support/files.h"

extern char **environ;

namespace support {

int64_t nowNs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long long nowMs(void) { return nowNs() / 1000000; }

void sleepMs(double ms)
{
    if (ms <= 0)
        return;
    struct timespec ts;
    ts.tv_sec = (time_t)(ms / 1000);
    // What the whole seconds leave over, in nanoseconds: 1500.5 ms gives 1 s and 500500000 ns.
    ts.tv_nsec = (long)((ms - (double)ts.tv_sec * 1000) * 1e6);
    // nanosleep puts the time left back into ts, so a signal does not shorten the pause.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool waitUntil(const std::function<bool()> &cond, double timeoutMs, double pollMs)
{
    int64_t end = nowNs() + (int64_t)(timeoutMs * 1e6);
    for (;;) {
        // Tested before the deadline is looked at, so cond runs at least once even with a timeout
        // of 0, and once more after the last pause. The wait can overrun by about one pollMs.
        if (cond())
            return true;
        if (nowNs() >= end)
            return false;
        sleepMs(pollMs);
    }
}

// ---- starting a child ----------------------------------------------------------

static std::vector<char *> pointers(const std::vector<std::string> &texts)
{
    // The pointers borrow the strings of texts, which must stay alive and unchanged while the
    // result is in use. The closing null is the end mark exec needs.
    std::vector<char *> out;
    for (const std::string &t : texts)
        out.push_back(const_cast<char *>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

// Between fork and exec: only calls that are safe in the child of a
// process with threads, on what the parent prepared.
static void becomeChild(const SpawnRequest &req, pid_t parent, char *const *argv, char *const *envp)
{
    if (req.dieWithParent) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between fork and prctl, and then no death signal would come. A
        // changed parent pid shows it.
        if (getppid() != parent)
            _exit(127);
    }
    // The signal mask and ignored signals survive an exec. Without this the new program would, for
    // one, inherit the SIGPIPE that runProgram sets to ignored.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE})
        signal(s, SIG_DFL);
    if (req.newSession)
        setsid();
    else if (req.newGroup)
        setpgid(0, 0);
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int in = req.stdinFd >= 0 ? req.stdinFd : devnull;
    int out = req.stdoutFd >= 0 ? req.stdoutFd : devnull;
    int err = req.stderrFd == -2 ? out : (req.stderrFd >= 0 ? req.stderrFd : devnull);
    // Descriptor 3 first, should one of the others be it.
    int pass = req.passFd >= 0 ? fcntl(req.passFd, F_DUPFD_CLOEXEC, 10) : -1;
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (pass >= 0)
        dup2(pass, 3);  // dup2 clears close-on-exec on the copy
    // When the caller runs with one of 0 to 2 closed, open can return that very number. A dup2
    // onto itself changes nothing, so the close-on-exec flag has to be cleared by hand.
    if (devnull >= 0 && devnull <= 2)
        fcntl(devnull, F_SETFD, 0);  // it is one of the three itself
    for (int fd : req.closeInChild)
        close(fd);
    if (req.closeOthers)
        for (long fd = pass >= 0 ? 4 : 3; fd < 4096; fd++)
            if (fd != pass)
                close((int)fd);
    if (!req.cwd.empty() && chdir(req.cwd.c_str()) != 0)
        _exit(126);
    // Returns only on failure, with the reason in errno for startProcess to pass on. The search
    // uses the PATH of this process, not the one in envp.
    execvpe(argv[0], argv, envp);
}

pid_t startProcess(const SpawnRequest &req, std::string *error)
{
    if (req.argv.empty()) {
        if (error)
            *error = "nothing to start";
        return -1;
    }
    // Built before the fork, because the child of a process with threads must not allocate memory.
    std::vector<char *> argv = pointers(req.argv);
    std::vector<char *> envp = pointers(req.env);
    char **env = req.env.empty() ? environ : envp.data();
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        if (error)
            *error = std::string("pipe: ") + strerror(errno);
        return -1;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        // Saved first, since the close calls may overwrite errno.
        int e = errno;
        close(report[0]);
        close(report[1]);
        if (error)
            *error = std::string("fork: ") + strerror(e);
        return -1;
    }
    if (pid == 0) {
        becomeChild(req, parent, argv.data(), env);
        int e = errno;
        (void)!write(report[1], &e, sizeof e);
        _exit(127);
    }
    // The parent's own writing end has to go before the read, which would otherwise never see the
    // end of the pipe.
    close(report[1]);
    int e = 0;
    ssize_t n;
    do {
        // Blocks until the child's writing end closes: 0 bytes when the exec closed it, or the
        // child's errno when the exec failed.
        n = read(report[0], &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n > 0) {
        // The failed child is reaped here, as the caller never learns its pid.
        waitpid(pid, nullptr, 0);
        if (error)
            *error = "cannot start " + req.argv[0] + ": " + strerror(e);
        return -1;
    }
    return pid;
}

int exitCode(int rawStatus)
{
    if (WIFEXITED(rawStatus))
        return WEXITSTATUS(rawStatus);
    // A child ended by SIGKILL (9) gives 137.
    if (WIFSIGNALED(rawStatus))
        return 128 + WTERMSIG(rawStatus);
    return -1;
}

bool childRunning(pid_t pid, int *rawStatus)
{
    if (pid <= 0)
        return false;
    int st = 0;
    pid_t r;
    do
        r = waitpid(pid, &st, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == pid && rawStatus)
        *rawStatus = st;
    // waitpid returns 0 while the child runs, its pid once reaped, and -1 when there is no such
    // child; the last two both count as ended.
    return r == 0;
}

bool waitChild(pid_t pid, double timeoutMs, int *rawStatus)
{
    return waitUntil([&] { return !childRunning(pid, rawStatus); }, timeoutMs, 1);
}

void killChild(pid_t pid, int *rawStatus)
{
    if (!childRunning(pid, rawStatus))
        return;
    // A child not yet reaped keeps its pid, so the signal cannot hit an unrelated process that was
    // given the same number.
    kill(pid, SIGKILL);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (rawStatus)
        *rawStatus = st;
}

void stopChild(pid_t pid, double graceMs)
{
    if (!childRunning(pid))
        return;
    kill(pid, SIGTERM);
    // A child that ends within the grace time is already reaped by waitChild.
    if (!waitChild(pid, graceMs))
        killChild(pid);
}

// ---- short helper programs ------------------------------------------------------

// Hands input over and collects the output as each becomes possible, so
// that neither side waits for the other with a full pipe.  false when the
// deadline came first and the child was killed.
static bool exchange(int inFd, const std::string &input, int outFd, double timeoutMs, pid_t pid,
                     std::string *output)
{
    bool inTime = true;
    int64_t end = timeoutMs < 0 ? INT64_MAX : nowNs() + (int64_t)(timeoutMs * 1e6);
    size_t written = 0;
    // Closed at once, so that a child reading its standard input sees the end instead of waiting.
    if (inFd >= 0 && input.empty()) {
        close(inFd);
        inFd = -1;
    }
    while (outFd >= 0) {
        int64_t left = (end - nowNs()) / 1000000;
        if (left <= 0) {
            // The kill does not reap; runProgram waits for the child afterwards.
            kill(pid, SIGKILL);
            inTime = false;
            break;
        }
        struct pollfd p[2] = {{outFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        // Capped at one second, which keeps the value within an int when there is no limit; the
        // loop then simply polls again.
        int n = poll(p, inFd >= 0 ? 2 : 1, (int)(left < 1000 ? left : 1000));
        if (n <= 0)
            continue;
        if (inFd >= 0 && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(inFd, input.data() + written, input.size() - written);
            if (w > 0)
                written += (size_t)w;
            // Closing after the last byte gives the child its end of input. A failed write, such
            // as EPIPE from a child that stopped reading, drops the rest of the input.
            if (w < 0 ? errno != EINTR && errno != EAGAIN : written == input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            ssize_t got = read(outFd, buf, sizeof buf);
            if (got > 0)
                output->append(buf, (size_t)got);
            else if (got == 0 || errno != EINTR) {
                close(outFd);
                outFd = -1;
            }
        }
    }
    if (inFd >= 0)
        close(inFd);
    if (outFd >= 0)
        close(outFd);
    return inTime;
}

RunResult runProgram(SpawnRequest how, double timeoutMs, const std::string &input)
{
    RunResult result;
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    how.stdinFd = in[0];
    how.stdoutFd = out[1];
    how.stderrFd = -2;
    std::string error;
    pid_t pid = startProcess(how, &error);
    // The child has its own copies. Were out[1] left open here, exchange would never read the end
    // of the output.
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        result.output = error;
        return result;
    }
    // A child that stops reading early must not end the caller.
    signal(SIGPIPE, SIG_IGN);
    bool inTime = exchange(in[1], input, out[0], timeoutMs, pid, &result.output);
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    // The kill at the deadline would read as 137, so it is reported as -1 instead.
    result.status = inTime ? exitCode(raw) : -1;
    result.exited = inTime && WIFEXITED(raw);
    return result;
}

// ---- the watched program's stand-in ----------------------------------------------

pid_t startWatched(const std::string &path, const std::string &seconds, std::string *error,
                   bool dieWithParent)
{
    struct stat st;
    // The copy is made only when stat fails; an existing file at path is started as it is.
    if (stat(path.c_str(), &st) != 0 && !writeFile(path, readFile("/bin/sleep"), 0755)) {
        if (error)
            *error = "cannot copy sleep to " + path;
        return -1;
    }
    SpawnRequest s;
    s.argv = {path, seconds};
    s.dieWithParent = dieWithParent;
    return startProcess(s, error);
}

}  // namespace support
