// A real RabbitMQ cluster for the tests: three nodes of Debian's
// rabbitmq-server with its MQTT plugin, each on a loopback address of its
// own (MQTT on 1883, its Erlang distribution port on that address alone, no
// AMQP listener), joined into one cluster through an Erlang port mapper of
// the cluster's own on a free port.  The nodes run as the user rabbitmq
// (when we are root) from a folder made for them; the Erlang cookie is a
// file of mode 0400 in each node's HOME and the MQTT user's password goes
// to rabbitmqctl on its standard input, never on a command line.
#ifndef ZEMTO_RELIABILITY_RABBITMQ_CLUSTER_H
#define ZEMTO_RELIABILITY_RABBITMQ_CLUSTER_H

#include <sys/types.h>

#include <string>
#include <vector>

#define RABBIT_NODES 3

struct RabbitNode {
    std::string address;  // 127.0.0.N
    std::string name;     // zemtoK@127.0.0.N: the port mapper wants names of its own
    std::string dir;      // configuration, database, log and HOME with the cookie
    int distPort = 0;     // its Erlang distribution port, on address alone
    pid_t pid = -1;       // the start script's, leader of the node's process group
    int addressLock = -1;
};

struct RabbitCluster {
    std::string dir;  // /tmp/zemto-rabbit-XXXXXX, the nodes' user's
    uid_t uid = 0;    // the nodes' user
    gid_t gid = 0;
    int epmdPort = 0;
    pid_t epmdPid = -1;
    RabbitNode nodes[RABBIT_NODES];
    // When set, the pid of every process group started is appended here, for
    // the clean-up of a script whose test process was killed.
    std::string pidsFile;
};

// Lists a process group of the test's own (a program started in a session
// of its own) in c->pidsFile as well, for the same clean-up.
void rabbitNotePid(const RabbitCluster &c, pid_t pid);

// Why the cluster cannot be started on this machine at all (no
// rabbitmq-server, no user rabbitmq, not root); empty when it can.
std::string rabbitUnavailable(void);

// Claims three addresses of 127.0.0.first-last (from startOctet on, as
// brokerStartInRange does), starts the port mapper and the first node, then
// the other two, which join it; adds the MQTT user with every right on the
// default virtual host and removes the default user guest.  False, with
// everything started ended again and why in *error, when it fails.
bool rabbitClusterStart(RabbitCluster *c, int firstOctet, int lastOctet, int startOctet,
                        const std::string &user, const std::string &password, std::string *error);
// Stops the node as its operator would (SIGTERM: it closes its connections
// and leaves the cluster running), SIGKILL to its group after a grace.
void rabbitNodeStop(RabbitCluster *c, int i);
// Starts a stopped node again from its database; true once it serves MQTT
// again and the cluster counts it among its running nodes.
bool rabbitNodeStart(RabbitCluster *c, int i, std::string *error);
// The nodes the cluster says are running, asked through node i.
std::vector<std::string> rabbitRunningNodes(const RabbitCluster &c, int i);
std::string rabbitNodeLog(const RabbitCluster &c, int i);
// Stops every node and the port mapper, releases the addresses; removes the
// cluster's folder unless keepFiles.
void rabbitClusterStop(RabbitCluster *c, bool keepFiles);

#endif
