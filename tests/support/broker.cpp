#include "support/broker.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/files.h"
#include "support/process.h"

namespace support {

bool handToBroker(const std::string &path, std::string *error)
{
    if (geteuid() != 0)
        return true;
    struct passwd *pw = getpwnam("mosquitto");
    if (!pw || chown(path.c_str(), pw->pw_uid, pw->pw_gid) == 0)
        return true;
    if (error)
        *error = "cannot hand " + path + " to the user mosquitto: " + strerror(errno);
    return false;
}

std::string brokerMakeDir(const std::string &tag, std::string *error)
{
    std::string dir = makeTempDir(tag, error);
    if (!dir.empty() && !handToBroker(dir, error)) {
        removeTree(dir);
        return "";
    }
    return dir;
}

bool brokerWritePasswords(const std::string &path, const std::string &user,
                          const std::string &password, std::string *error)
{
    if (!writeFile(path, user + ":" + password + "\n", 0600)) {
        if (error)
            *error = "cannot write " + path;
        return false;
    }
    SpawnRequest s;
    s.argv = {"mosquitto_passwd", "-U", path};
    RunResult r = runProgram(s, 60000);
    if (r.status != 0) {
        if (error)
            *error = "mosquitto_passwd: " + r.output;
        return false;
    }
    return handToBroker(path, error);
}

bool addressAnswers(const std::string &address, int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    bool open = connect(s, (struct sockaddr *)&sa, sizeof sa) == 0;
    if (!open && errno == EINPROGRESS) {
        struct pollfd pfd = {s, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        if (poll(&pfd, 1, 2000) != 1)
            open = true;  // no answer at all: dropped
        else
            open = getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
    close(s);
    return open;
}

int octetFor(const std::string &name, int firstOctet, int lastOctet)
{
    unsigned h = 5381;
    for (unsigned char c : name)
        h = h * 33 + c;
    return firstOctet + (int)(h % (unsigned)(lastOctet - firstOctet + 1));
}

static std::string configFor(const BrokerSetup &s, const std::string &address)
{
    std::string conf = "listener 1883 " + address + "\n"
                       "allow_anonymous false\n"
                       "password_file " + s.passwordFile + "\n"
                       "persistence false\n";
    if (!s.logFile.empty())
        conf += "log_dest file " + s.logFile + "\n";
    // Further listeners name the broker's address before it is known.
    std::string extra = s.settings;
    for (size_t at = extra.find("@ADDRESS@"); at != std::string::npos; at = extra.find("@ADDRESS@"))
        extra.replace(at, 9, address);
    return conf + extra;
}

static std::string logOf(const BrokerSetup &s)
{
    return s.logFile.empty() ? s.output : s.logFile;
}

static bool allPortsAnswer(const Broker *b)
{
    for (int port : b->setup.ports)
        if (!addressAnswers(b->address, port))
            return false;
    return true;
}

// The broker's log and output files are made here, private: the broker's
// user then never needs to reach the folder they are in, nor to make them.
static int openFiles(const BrokerSetup &s, std::string *error)
{
    if (!s.logFile.empty()) {
        int fd = open(s.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
        if (fd < 0 || !handToBroker(s.logFile, error))
            return -2;
    }
    if (s.output.empty())
        return -1;
    int fd = open(s.output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 && error)
        *error = "cannot open " + s.output + ": " + strerror(errno);
    return fd < 0 ? -2 : fd;
}

static void notePid(const BrokerSetup &s, pid_t pid)
{
    if (s.pidsFile.empty())
        return;
    FILE *f = fopen(s.pidsFile.c_str(), "ae");
    if (f) {
        fprintf(f, "%d\n", (int)pid);
        fclose(f);
    }
}

// Another run's broker may answer on the same address too: ours has started
// once its own log says so anew, beside its ports taking connections.
static bool waitStarted(Broker *b, int readyBefore, std::string *error)
{
    const BrokerSetup &s = b->setup;
    int64_t end = nowNs() + (int64_t)(s.startLimitMs * 1e6);
    b->listeningAtNs = 0;
    while (nowNs() < end) {
        if (!childRunning(b->pid)) {
            if (error)
                *error = "the broker on " + b->address + " ended at its start; see " + logOf(s);
            b->pid = -1;  // could not take the address
            return false;
        }
        if (!b->listeningAtNs && addressAnswers(b->address, s.ports.front()))
            b->listeningAtNs = nowNs();
        if (b->listeningAtNs && allPortsAnswer(b) &&
            (s.readyText.empty() || countOf(readFile(logOf(s)), s.readyText) > readyBefore))
            return true;
        sleepMs(1);
    }
    if (error)
        *error = "the broker on " + b->address + " did not start in time; see " + logOf(s);
    killChild(b->pid);
    b->pid = -1;
    return false;
}

bool brokerRelaunch(Broker *b, std::string *error)
{
    const BrokerSetup &s = b->setup;
    b->pid = -1;
    int out = openFiles(s, error);
    if (out == -2)
        return false;
    int readyBefore = s.readyText.empty() ? 0 : countOf(readFile(logOf(s)), s.readyText);
    SpawnRequest req;
    req.argv = {s.program, "-c", s.conf};
    req.stdoutFd = out;
    req.cwd = s.cwd;
    // A session of its own: a terminal's signals meant for the test runner
    // do not reach it, it is ended by pid.
    req.newSession = true;
    req.dieWithParent = s.dieWithParent;
    b->pid = startProcess(req, error);
    if (out >= 0)
        close(out);
    if (b->pid < 0)
        return false;
    notePid(s, b->pid);
    return waitStarted(b, readyBefore, error);
}

bool brokerStartOn(Broker *b, const std::string &address, std::string *error)
{
    b->address = address;
    b->pid = -1;
    // Read before the broker drops to its user: private to us, yet handed
    // over all the same, for a broker that reads it again.
    if (!writeFile(b->setup.conf, configFor(b->setup, address), 0600)) {
        if (error)
            *error = "cannot write " + b->setup.conf;
        return false;
    }
    if (!handToBroker(b->setup.conf, error))
        return false;
    return brokerRelaunch(b, error);
}

bool claimAddress(const std::string &address, int *lock)
{
    std::string path = "/tmp/zemto-test-address-" + address + ".lock";
    // Read-only, and made only where it is missing: a file another user
    // made is still ours to lock, where the system refuses to create over it
    // in /tmp (fs.protected_regular).
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT)
        fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    *lock = fd;
    return true;
}

void releaseAddress(int *lock)
{
    if (*lock >= 0)
        close(*lock);
    *lock = -1;
}

bool brokerStartInRange(Broker *b, int firstOctet, int lastOctet, int startOctet, std::string *error)
{
    int span = lastOctet - firstOctet + 1;
    std::string why = "nothing tried";
    for (int i = 0; i < span; i++) {
        std::string address =
            "127.0.0." + std::to_string(firstOctet + (startOctet - firstOctet + i) % span);
        // A broker that answers there belongs to a run that takes no claims
        // (an older one); a claim held is a test whose broker may be away
        // for a moment, its programs still knocking.
        int lock = -1;
        if (!claimAddress(address, &lock))
            continue;
        if (addressAnswers(address)) {
            releaseAddress(&lock);
            continue;
        }
        if (brokerStartOn(b, address, &why)) {
            b->addressLock = lock;
            return true;
        }
        releaseAddress(&lock);
    }
    if (error)
        *error = "no loopback address of 127.0.0." + std::to_string(firstOctet) + "-" +
                 std::to_string(lastOctet) + " free for a broker (last: " + why + ")";
    return false;
}

void brokerStop(Broker *b)
{
    if (b->pid <= 0)
        return;
    kill(b->pid, SIGCONT);  // a frozen one would not hear SIGTERM
    stopChild(b->pid, 5000);
    b->pid = -1;
}

void brokerFreeze(Broker *b)
{
    if (b->pid > 0)
        kill(b->pid, SIGSTOP);
}

void brokerThaw(Broker *b)
{
    if (b->pid > 0)
        kill(b->pid, SIGCONT);
}

}  // namespace support
