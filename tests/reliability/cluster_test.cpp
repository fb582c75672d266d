// A broker that is more than one machine: three RabbitMQ nodes joined into
// one cluster behind one host name, which the program resolves in a private
// mount namespace whose /etc/hosts the test writes (that needs root).  A
// command reaches the program through any node; when the node in use
// stops, the program is subscribed again on another within seconds; the
// stopped node's return does not move it.
//
// Three Erlang nodes take a while to start: scripts/test-reliability runs
// this once, outside the normal and the sanitizer builds' test runs.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "rabbitmq_cluster.h"
#include "reliability.h"
#include "support/files.h"
#include "support/process.h"

static const char CLUSTER_NAME[] = "zemto-cluster.test";
static const char USER[] = "kobrel";
static const char PASSWORD[] = "Cq8!vR2m";
static const char WARNING_BOX[] = "--warning\n--no-markup\n--title=Warning\n--text=Zemto Disconnnect!\n--\n";
// The stopped node back in the cluster: the program stays where it is for
// at least this long.
static const int STAYS_MS = 30000;

class ClusterTest : public ::testing::Test {
protected:
    RabbitCluster cluster;
    std::string dir, device, exe, settingsPath, hosts;
    std::deque<Program> programs;  // a deque keeps the pointers handed out valid
    std::vector<pid_t> watched;
    Remote remotes[RABBIT_NODES] = {};  // the remote side, one on each node

    void SetUp() override
    {
        std::string noNamespace = namespaceUnavailable();
        if (!noNamespace.empty())
            GTEST_SKIP() << noNamespace;
        std::string why = rabbitUnavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
        dir = makeTempDir("cluster");
        boxStandIn(dir);
        if (const char *pids = getenv("ZEMTO_CLUSTER_PIDS"))
            cluster.pidsFile = pids;

        long long since = monotonicMs();
        std::string error;
        bool started = rabbitClusterStart(&cluster, RELIABILITY_FIRST_OCTET, RELIABILITY_LAST_OCTET,
                                          brokerOctetFor("ClusterTest", RELIABILITY_FIRST_OCTET,
                                                         RELIABILITY_LAST_OCTET),
                                          USER, PASSWORD, &error);
        ASSERT_TRUE(started) << error;
        measure("three nodes started and joined", monotonicMs() - since);

        std::string octet = cluster.nodes[0].address.substr(cluster.nodes[0].address.rfind('.') + 1);
        device = "R61CL" + octet + "D0";
        exe = "pask-c" + octet + ".exe";
        settingsPath = dir + "/zemto.ini";
        writeFile(settingsPath,
                  std::string("[broker]\nhost = ") + CLUSTER_NAME + "\nuser = " + USER +
                      "\npassword = " + PASSWORD + "\n",
                  0600);
        hosts = dir + "/hosts";
        std::string lines = "127.0.0.1 localhost\n";
        for (const RabbitNode &n : cluster.nodes)
            lines += n.address + " " + CLUSTER_NAME + "\n";
        writeFile(hosts, lines, 0644);
    }

    void TearDown() override
    {
        if (!dir.empty())
            boxDismiss(dir);  // an open box would hold its program
        for (Program &p : programs) {
            programKill(&p);
            EXPECT_EQ(programOutput(p).find(PASSWORD), std::string::npos)
                << "password in the output of " << p.outputPath;
        }
        for (pid_t pid : watched)
            watchedKill(pid);
        for (Remote &r : remotes)
            remoteDisconnect(&r);
        // The programs' lock files (empty, left by design), by the
        // identifiers the nodes saw.
        std::regex client("client id: (" + device + "[0-9A-Za-z]*)\\)");
        for (int i = 0; i < RABBIT_NODES && !device.empty(); i++) {
            std::string log = rabbitNodeLog(cluster, i);
            for (auto it = std::sregex_iterator(log.begin(), log.end(), client); it != std::sregex_iterator(); ++it)
                unlink(instanceLockPath((*it)[1]).c_str());
        }
        if (HasFailure() && !cluster.dir.empty())
            fprintf(stderr, "kept %s and %s for a look\n", dir.c_str(), cluster.dir.c_str());
        rabbitClusterStop(&cluster, HasFailure());
        if (!dir.empty() && !HasFailure())
            removeTree(dir);
    }

    void measure(const std::string &what, long long ms)
    {
        std::cout << "[ measure  ] " << what << ": " << ms << " ms\n";
        RecordProperty(what, std::to_string(ms));
    }

    // The time stamp of the program's nth line holding text, in ms of the
    // day; -1 when there is none.
    static long long lineTimeMs(const Program &p, const std::string &text, int nth)
    {
        std::string out = programOutput(p);
        size_t at = std::string::npos;
        for (int k = 0; k < nth; k++)
            if ((at = out.find(text, at == std::string::npos ? 0 : at + 1)) == std::string::npos)
                return -1;
        size_t line = out.rfind('\n', at);
        int h, m, sec, ms;
        if (sscanf(out.c_str() + (line == std::string::npos ? 0 : line + 1), "[%*d-%*d-%*d %d:%d:%d.%d]", &h,
                   &m, &sec, &ms) != 4)
            return -1;
        return ((h * 60LL + m) * 60 + sec) * 1000 + ms;
    }

    std::string topic(const std::string &subTopic) const
    {
        return "kobrel/device/" + device + "/" + subTopic;
    }

    int indexOf(const std::string &address) const
    {
        for (int i = 0; i < RABBIT_NODES; i++)
            if (cluster.nodes[i].address == address)
                return i;
        return -1;
    }

    // How many connections of the program each node has taken so far.
    std::vector<int> connectionsTaken() const
    {
        std::vector<int> counts;
        for (int i = 0; i < RABBIT_NODES; i++)
            counts.push_back(countOf(rabbitNodeLog(cluster, i), "client id: " + device));
        return counts;
    }

    // The one node that has taken a connection of the program since before;
    // -1 when none has, -2 when more than one has.  A node writes its log a
    // moment later: waitMs gives it time.
    int nodeTaken(const std::vector<int> &before, int waitMs = E2E_DEADLINE_MS) const
    {
        int taken = -1;
        support::waitUntil(
            [&] {
                std::vector<int> now = connectionsTaken();
                taken = -1;
                for (int i = 0; i < RABBIT_NODES; i++)
                    if (now[i] > before[i])
                        taken = taken == -1 ? i : -2;
                return taken != -1;
            },
            waitMs, 50);
        return taken;
    }

    Remote *remoteOn(int i)
    {
        if (!remotes[i].mosq) {
            Broker node{};
            node.address = cluster.nodes[i].address;
            node.user = USER;
            node.password = PASSWORD;
            remoteConnect(&remotes[i], node, "cl-remote-" + std::to_string(i) + "-" + device);
        }
        return &remotes[i];
    }

    Program *startProgram()
    {
        std::map<std::string, std::string> env = boxEnv(dir);
        env["ZEMTOMQTT_CONFIG"] = settingsPath;
        programs.emplace_back();
        Program *p = &programs.back();
        programStartVia(p, namespaceLauncher({{hosts, "/etc/hosts"}}), {device, exe}, env,
                        dir + "/out-" + std::to_string(programs.size()) + ".txt");
        // Its instance lock would keep the next run from starting.
        rabbitNotePid(cluster, p->pid);
        return p;
    }

    pid_t startWatched()
    {
        pid_t pid = watchedStart(dir, exe);
        watched.push_back(pid);
        return pid;
    }

    int announcements(Remote *listener)
    {
        int n = 0;
        for (const Received &r : remoteMessages(listener))
            n += r.topic == topic("link") && r.payload == "false";
        return n;
    }

    // The remote side's disconn, published on node via, makes the program
    // announce it (heard on the node of listener), show its box and, once
    // the box is dismissed, end the watched program.
    void disconnActs(Program *p, pid_t w, int via, Remote *listener, int nth)
    {
        remotePublish(remoteOn(via), topic("action"), "disconn", false);
        ASSERT_TRUE(boxWaitCalls(dir, nth)) << programOutput(*p);
        std::string calls = readFileText(dir + "/calls");
        EXPECT_EQ(calls.substr(calls.size() - std::min(calls.size(), sizeof WARNING_BOX - 1)), WARNING_BOX);
        EXPECT_TRUE(support::waitUntil([&] { return announcements(listener) >= nth; }, E2E_DEADLINE_MS))
            << "the announcement did not cross the cluster";
        EXPECT_TRUE(watchedAlive(w)) << "ended before the box was dismissed";
        boxDismiss(dir);
        EXPECT_TRUE(watchedWaitGone(w));
        EXPECT_EQ(countOf(programText(*p), disconnectLines(device)), nth) << programOutput(*p);
    }
};

TEST_F(ClusterTest, ACommandActsThroughAnyNodeAndOnlyTheLossOfItsNodeMovesTheProgram)
{
    std::vector<std::string> order = resolvedInNamespace(hosts, CLUSTER_NAME);
    ASSERT_EQ(order.size(), (size_t)RABBIT_NODES) << "the name does not give the three nodes";

    // All three up: the program takes the first address of the name.
    std::vector<int> before = connectionsTaken();
    pid_t w = startWatched();
    Program *p = startProgram();
    ASSERT_TRUE(programWaitFor(p, SUBSCRIBED_LINE));
    int inUse = nodeTaken(before);
    ASSERT_EQ(inUse, indexOf(order[0])) << "connections taken: " << connectionsTaken()[0] << " "
                                        << connectionsTaken()[1] << " " << connectionsTaken()[2];
    int other = (inUse + 1) % RABBIT_NODES, third = (inUse + 2) % RABBIT_NODES;
    Remote *listener = remoteOn(third);
    remoteSubscribe(listener, topic("link"));
    {
        SCOPED_TRACE("disconn on another node than the program's");
        disconnActs(p, w, other, listener, 1);
    }

    // The node in use stops: the program is back on another one.
    before = connectionsTaken();
    long long since = monotonicMs();
    rabbitNodeStop(&cluster, inUse);
    measure("the node in use stopped", monotonicMs() - since);
    ASSERT_TRUE(programWaitFor(p, "mqtt: disconnect (rc: "));
    ASSERT_TRUE(programWaitFor(p, "mqtt: subscribed (mid: ", 2));
    measure("from its stop to the program subscribed on another node", monotonicMs() - since);
    measure("from the lost connection to the program subscribed on another node",
            lineTimeMs(*p, "mqtt: subscribed (mid: ", 2) - lineTimeMs(*p, "mqtt: disconnect (rc: ", 1));
    int now = nodeTaken(before);
    ASSERT_GE(now, 0) << "no other node took the program's connection";
    ASSERT_NE(now, inUse);
    int last = RABBIT_NODES - inUse - now;  // the one neither stopped nor in use
    {
        SCOPED_TRACE("disconn on the third node after the failover");
        pid_t w2 = startWatched();
        disconnActs(p, w2, last, listener, 2);
    }

    // The stopped node rejoins: nothing draws the program back to it.
    std::string text = programText(*p);
    int connects = countOf(text, "mqtt: connect, rc=");
    int disconnects = countOf(text, "mqtt: disconnect (rc: ");
    int errors = countOf(text, "connection error!");
    before = connectionsTaken();
    since = monotonicMs();
    std::string error;
    ASSERT_TRUE(rabbitNodeStart(&cluster, inUse, &error)) << error;
    measure("the stopped node back in the cluster", monotonicMs() - since);
    EXPECT_FALSE(support::waitForCount(p->outputPath, "mqtt: disconnect (rc: ", disconnects + 1, STAYS_MS))
        << programOutput(*p);
    text = programText(*p);
    EXPECT_EQ(countOf(text, "mqtt: connect, rc="), connects) << text;
    EXPECT_EQ(countOf(text, "connection error!"), errors) << text;
    EXPECT_EQ(nodeTaken(before, 0), -1) << "the program connected again";
    // And the rejoined node routes to it like the others.
    remotePublish(remoteOn(inUse), topic("note"), "through-the-rejoined-node", false);
    EXPECT_TRUE(programWaitFor(p, "mqtt: message " + topic("note") + " = through-the-rejoined-node\n"));
    programType(p, "Q");
    ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
    EXPECT_TRUE(WIFEXITED(p->status) && WEXITSTATUS(p->status) == 0) << p->status;
}
