#include "rabbitmq_cluster.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/broker.h"
#include "support/files.h"
#include "support/process.h"

using namespace support;

static const char SERVER[] = "/usr/lib/rabbitmq/bin/rabbitmq-server";
// Debian's /usr/sbin/rabbitmqctl changes to the user rabbitmq through su,
// which drops the environment that names this cluster's files.
static const char CTL[] = "/usr/lib/rabbitmq/bin/rabbitmqctl";
static const char READY_TEXT[] = "Server startup complete";
// Three Erlang nodes starting side by side on a machine of two cores.
static const double NODE_START_LIMIT_MS = 180000;
static const double NODE_STOP_GRACE_MS = 30000;
static const double CTL_LIMIT_MS = 60000;

std::string rabbitUnavailable(void)
{
    if (geteuid() != 0)
        return "the nodes run as the user rabbitmq, which needs root";
    if (access(SERVER, X_OK) != 0 || access(CTL, X_OK) != 0)
        return "rabbitmq-server (Debian package rabbitmq-server) is not installed";
    if (!getpwnam("rabbitmq"))
        return "there is no user rabbitmq";
    if (system("command -v epmd >/dev/null && command -v setpriv >/dev/null") != 0)
        return "epmd or setpriv is missing";
    return "";
}

// ---- files and ports ----------------------------------------------------------

static bool handOver(const RabbitCluster &c, const std::string &path)
{
    return chown(path.c_str(), c.uid, c.gid) == 0;
}

static bool makeDir(const RabbitCluster &c, const std::string &path)
{
    return (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) && handOver(c, path);
}

static bool writeOwn(const RabbitCluster &c, const std::string &path, const std::string &text, int mode)
{
    return writeFile(path, text, mode) && handOver(c, path);
}

// Free on every address: RabbitMQ tries its distribution port on the
// wildcard address before it starts, whatever address it will then use.
static bool portFreeEverywhere(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    bool free = bind(s, (sockaddr *)&sa, sizeof sa) == 0 && listen(s, 1) == 0;
    close(s);
    return free;
}

// A port the system has just handed out as free on every address.
static int someFreePort(void)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    socklen_t len = sizeof sa;
    int port = 0;
    if (bind(s, (sockaddr *)&sa, sizeof sa) == 0 && getsockname(s, (sockaddr *)&sa, &len) == 0)
        port = ntohs(sa.sin_port);
    close(s);
    return port;
}

static std::string randomCookie(void)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[32];
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    bool got = fd >= 0 && read(fd, raw, sizeof raw) == (ssize_t)sizeof raw;
    if (fd >= 0)
        close(fd);
    if (!got)
        return "";
    std::string cookie;
    for (unsigned char b : raw)
        cookie += alphabet[b % (sizeof alphabet - 1)];
    return cookie;
}

void rabbitNotePid(const RabbitCluster &c, pid_t pid)
{
    if (c.pidsFile.empty())
        return;
    FILE *f = fopen(c.pidsFile.c_str(), "ae");
    if (f) {
        fprintf(f, "%d\n", (int)pid);
        fclose(f);
    }
}

// ---- the nodes' processes -----------------------------------------------------

static std::vector<std::string> asNodesUser(const RabbitCluster &c, std::vector<std::string> command)
{
    std::vector<std::string> argv = {"setpriv", "--reuid=" + std::to_string(c.uid),
                                     "--regid=" + std::to_string(c.gid), "--clear-groups", "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

static std::string erlangAddress(const std::string &address)
{
    std::string tuple = address;
    for (char &ch : tuple)
        if (ch == '.')
            ch = ',';
    return "{" + tuple + "}";
}

// The whole environment of a node and of rabbitmqctl speaking to it: every
// file of the node's own, none of the system's RabbitMQ set-up.
static std::vector<std::string> nodeEnvironment(const RabbitCluster &c, const RabbitNode &n)
{
    std::string addresses;
    for (const RabbitNode &m : c.nodes)
        addresses += (addresses.empty() ? "" : ",") + m.address;
    // Both the node and the command-line tool listen for the distribution
    // on the node's address alone.
    std::string iface = "-kernel inet_dist_use_interface " + erlangAddress(n.address);
    return {
        "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
        "HOME=" + n.dir + "/home",  // .erlang.cookie
        "LANG=C.UTF-8",
        "ERL_EPMD_PORT=" + std::to_string(c.epmdPort),
        // Should a node find no port mapper and start one, it too listens
        // on the cluster's addresses alone.
        "ERL_EPMD_ADDRESS=" + addresses,
        "ERL_CRASH_DUMP=" + n.dir + "/erl_crash.dump",
        "RABBITMQ_USE_LONGNAME=true",
        "RABBITMQ_NODENAME=" + n.name,
        "RABBITMQ_CONF_ENV_FILE=" + n.dir + "/rabbitmq-env.conf",
        "RABBITMQ_CONFIG_FILE=" + n.dir + "/rabbitmq.conf",
        "RABBITMQ_ADVANCED_CONFIG_FILE=" + n.dir + "/advanced.config",
        "RABBITMQ_ENABLED_PLUGINS_FILE=" + n.dir + "/enabled_plugins",
        "RABBITMQ_MNESIA_BASE=" + n.dir + "/db",
        "RABBITMQ_PLUGINS_EXPAND_DIR=" + n.dir + "/plugins-expand",
        "RABBITMQ_PID_FILE=" + n.dir + "/pid",
        "RABBITMQ_LOGS=" + n.dir + "/node.log",
        "RABBITMQ_DIST_PORT=" + std::to_string(n.distPort),
        "RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS=" + iface,
        "RABBITMQ_CTL_ERL_ARGS=" + iface,
    };
}

static std::string nodeConfig(const RabbitCluster &c, int i)
{
    const RabbitNode &n = c.nodes[i];
    // No AMQP listener: MQTT is all the tests speak, and rabbitmqctl goes
    // through the distribution port.
    std::string conf = "listeners.tcp = none\n"
                       "mqtt.listeners.tcp.1 = " + n.address + ":1883\n"
                       "mqtt.allow_anonymous = false\n"
                       "log.console = false\n"
                       "log.file.level = info\n";
    // The first node starts the cluster; the others join it at their
    // first start.  A node that has been a member rejoins from its database.
    if (i > 0)
        conf += "cluster_formation.peer_discovery_backend = classic_config\n"
                "cluster_formation.classic_config.nodes.1 = " + c.nodes[0].name + "\n";
    return conf;
}

static bool writeNodeFiles(const RabbitCluster &c, int i, const std::string &cookie)
{
    const RabbitNode &n = c.nodes[i];
    return makeDir(c, n.dir) && makeDir(c, n.dir + "/home") && makeDir(c, n.dir + "/db") &&
           writeOwn(c, n.dir + "/home/.erlang.cookie", cookie, 0400) &&
           writeOwn(c, n.dir + "/rabbitmq.conf", nodeConfig(c, i), 0600) &&
           writeOwn(c, n.dir + "/rabbitmq-env.conf", "", 0600) &&
           writeOwn(c, n.dir + "/enabled_plugins", "[rabbitmq_mqtt].\n", 0600);
}

static RunResult ctl(const RabbitCluster &c, int i, const std::vector<std::string> &args,
                     const std::string &input = "")
{
    const RabbitNode &n = c.nodes[i];
    std::vector<std::string> command = {CTL, "-n", n.name};
    command.insert(command.end(), args.begin(), args.end());
    SpawnRequest s;
    s.argv = asNodesUser(c, command);
    s.env = nodeEnvironment(c, n);
    s.cwd = n.dir;
    return runProgram(s, CTL_LIMIT_MS, input);
}

static bool launchNode(RabbitCluster *c, int i, std::string *error)
{
    RabbitNode &n = c->nodes[i];
    std::string out = n.dir + "/stdout.log";
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot open " + out + ": " + strerror(errno);
        return false;
    }
    SpawnRequest s;
    s.argv = asNodesUser(*c, {SERVER});
    s.env = nodeEnvironment(*c, n);
    s.cwd = n.dir;
    s.stdoutFd = fd;
    // A group of its own: the start script stays in front of the Erlang
    // machine, and a stop that needs force ends the whole group.
    s.newSession = true;
    n.pid = startProcess(s, error);
    close(fd);
    if (n.pid > 0)
        rabbitNotePid(*c, n.pid);
    return n.pid > 0;
}

static bool nodeServes(RabbitCluster *c, int i, int readyBefore, std::string *error)
{
    RabbitNode &n = c->nodes[i];
    bool ready = waitUntil(
        [&] {
            return !childRunning(n.pid) ||
                   (countOf(rabbitNodeLog(*c, i), READY_TEXT) > readyBefore && addressAnswers(n.address));
        },
        NODE_START_LIMIT_MS, 50);
    if (ready && childRunning(n.pid))
        return true;
    *error = n.name + (ready ? " ended at its start" : " did not start in time") + "; see " + n.dir +
             "/stdout.log and node.log";
    rabbitNodeStop(c, i);
    return false;
}

static bool clusterHasAll(const RabbitCluster &c, int via)
{
    std::vector<std::string> running = rabbitRunningNodes(c, via);
    for (const RabbitNode &n : c.nodes) {
        bool found = false;
        for (const std::string &r : running)
            found = found || r == n.name;
        if (!found)
            return false;
    }
    return true;
}

// ---- the cluster -----------------------------------------------------------------

static bool claimAddresses(RabbitCluster *c, int firstOctet, int lastOctet, int startOctet)
{
    int span = lastOctet - firstOctet + 1, taken = 0;
    for (int k = 0; k < span && taken < RABBIT_NODES; k++) {
        int octet = firstOctet + (startOctet - firstOctet + k) % span;
        RabbitNode &n = c->nodes[taken];
        n.address = "127.0.0." + std::to_string(octet);
        // Below the system's range of ports handed out at random, one for
        // each address of the range.
        n.distPort = 25000 + octet;
        if (!claimAddress(n.address, &n.addressLock))
            continue;
        if (addressAnswers(n.address) || !portFreeEverywhere(n.distPort)) {
            releaseAddress(&n.addressLock);
            continue;
        }
        n.name = "zemto" + std::to_string(taken + 1) + "@" + n.address;
        taken++;
    }
    return taken == RABBIT_NODES;
}

static bool startPortMapper(RabbitCluster *c, std::string *error)
{
    std::string addresses;
    for (const RabbitNode &n : c->nodes)
        addresses += (addresses.empty() ? "" : ",") + n.address;
    std::string log = c->dir + "/epmd.log";
    for (int attempt = 0; attempt < 5; attempt++) {
        c->epmdPort = someFreePort();
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        SpawnRequest s;
        // It adds the loopback addresses 127.0.0.1 and ::1 to those it is given.
        s.argv = asNodesUser(*c, {"epmd", "-port", std::to_string(c->epmdPort), "-address", addresses});
        s.env = {"PATH=/usr/bin:/bin"};
        s.stdoutFd = fd;
        s.newSession = true;
        c->epmdPid = startProcess(s, error);
        if (fd >= 0)
            close(fd);
        if (c->epmdPid < 0)
            return false;
        rabbitNotePid(*c, c->epmdPid);
        if (waitUntil([&] { return !childRunning(c->epmdPid) || addressAnswers(c->nodes[0].address, c->epmdPort); },
                      10000) &&
            childRunning(c->epmdPid))
            return true;
        stopChild(c->epmdPid, 1000);  // the port was taken meanwhile
        c->epmdPid = -1;
    }
    *error = "the Erlang port mapper would not start";
    return false;
}

static bool addUser(const RabbitCluster &c, const std::string &user, const std::string &password,
                    std::string *error)
{
    // Without a password on its command line rabbitmqctl asks for it and
    // reads it from its standard input.
    RunResult r = ctl(c, 0, {"add_user", user}, password);
    if (r.status == 0)
        r = ctl(c, 0, {"set_permissions", "-p", "/", user, ".*", ".*", ".*"});
    // The default user guest, password guest, would let anyone in.
    if (r.status == 0)
        r = ctl(c, 0, {"delete_user", "guest"});
    if (r.status != 0)
        *error = "rabbitmqctl: " + r.output;
    return r.status == 0;
}

static bool startAll(RabbitCluster *c, const std::string &user, const std::string &password,
                     std::string *error)
{
    std::string cookie = randomCookie();
    if (cookie.empty()) {
        *error = "no random bytes for the Erlang cookie";
        return false;
    }
    for (int i = 0; i < RABBIT_NODES; i++) {
        c->nodes[i].dir = c->dir + "/node" + std::to_string(i + 1);
        if (!writeNodeFiles(*c, i, cookie)) {
            *error = "cannot write the files of " + c->nodes[i].name + ": " + strerror(errno);
            return false;
        }
    }
    if (!startPortMapper(c, error))
        return false;
    if (!launchNode(c, 0, error) || !nodeServes(c, 0, 0, error))
        return false;
    // The two others join the first side by side.
    for (int i = 1; i < RABBIT_NODES; i++)
        if (!launchNode(c, i, error))
            return false;
    for (int i = 1; i < RABBIT_NODES; i++)
        if (!nodeServes(c, i, 0, error))
            return false;
    if (!waitUntil([&] { return clusterHasAll(*c, 0); }, 60000, 500)) {
        *error = "the nodes did not form one cluster: " + ctl(*c, 0, {"cluster_status"}).output;
        return false;
    }
    return addUser(*c, user, password, error);
}

bool rabbitClusterStart(RabbitCluster *c, int firstOctet, int lastOctet, int startOctet,
                        const std::string &user, const std::string &password, std::string *error)
{
    struct passwd *pw = getpwnam("rabbitmq");
    if (!pw) {
        *error = "there is no user rabbitmq";
        return false;
    }
    c->uid = pw->pw_uid;
    c->gid = pw->pw_gid;
    c->dir = makeTempDir("rabbit", error);
    if (c->dir.empty())
        return false;
    if (!handOver(*c, c->dir)) {
        *error = "cannot hand " + c->dir + " to the user rabbitmq";
    } else if (!claimAddresses(c, firstOctet, lastOctet, startOctet)) {
        *error = "no three loopback addresses of 127.0.0." + std::to_string(firstOctet) + "-" +
                 std::to_string(lastOctet) + " free for the cluster";
    } else if (startAll(c, user, password, error)) {
        return true;
    }
    rabbitClusterStop(c, true);
    return false;
}

// After its SIGTERM: the start script hands it on to the Erlang machine
// and waits for it.
static void reapNode(RabbitNode *n)
{
    pid_t group = n->pid;
    if (!waitChild(n->pid, NODE_STOP_GRACE_MS))
        killChild(n->pid);
    // Whatever of the group is left (the Erlang machine and its helpers
    // after a forced stop) goes too.
    if (!waitUntil([&] { return kill(-group, 0) != 0 && errno == ESRCH; }, 5000)) {
        kill(-group, SIGKILL);
        waitUntil([&] { return kill(-group, 0) != 0 && errno == ESRCH; }, 5000);
    }
    n->pid = -1;
}

void rabbitNodeStop(RabbitCluster *c, int i)
{
    RabbitNode &n = c->nodes[i];
    if (n.pid <= 0)
        return;
    if (childRunning(n.pid))
        kill(n.pid, SIGTERM);
    reapNode(&n);
}

bool rabbitNodeStart(RabbitCluster *c, int i, std::string *error)
{
    int readyBefore = countOf(rabbitNodeLog(*c, i), READY_TEXT);
    if (!launchNode(c, i, error) || !nodeServes(c, i, readyBefore, error))
        return false;
    if (waitUntil([&] { return clusterHasAll(*c, i); }, 60000, 500))
        return true;
    *error = c->nodes[i].name + " is not back in the cluster: " + ctl(*c, i, {"cluster_status"}).output;
    return false;
}

std::vector<std::string> rabbitRunningNodes(const RabbitCluster &c, int i)
{
    std::vector<std::string> names;
    RunResult r = ctl(c, i, {"cluster_status", "--formatter", "json"});
    const std::string key = "\"running_nodes\":[";
    size_t at = r.status == 0 ? r.output.find(key) : std::string::npos;
    if (at == std::string::npos)
        return names;
    size_t end = r.output.find(']', at);
    std::string list = r.output.substr(at + key.size(), end - at - key.size());
    for (size_t q = list.find('"'); q != std::string::npos; q = list.find('"', q)) {
        size_t close = list.find('"', q + 1);
        if (close == std::string::npos)
            break;
        names.push_back(list.substr(q + 1, close - q - 1));
        q = close + 1;
    }
    return names;
}

std::string rabbitNodeLog(const RabbitCluster &c, int i)
{
    return readFile(c.nodes[i].dir + "/node.log");
}

void rabbitClusterStop(RabbitCluster *c, bool keepFiles)
{
    // Side by side.
    for (RabbitNode &n : c->nodes)
        if (n.pid > 0 && childRunning(n.pid))
            kill(n.pid, SIGTERM);
    for (RabbitNode &n : c->nodes)
        if (n.pid > 0)
            reapNode(&n);
    if (c->epmdPid > 0)
        stopChild(c->epmdPid, 2000);
    c->epmdPid = -1;
    for (RabbitNode &n : c->nodes)
        releaseAddress(&n.addressLock);
    if (!c->pidsFile.empty())
        unlink(c->pidsFile.c_str());
    if (!keepFiles && c->dir.rfind("/tmp/zemto-rabbit-", 0) == 0)
        removeTree(c->dir);
}
