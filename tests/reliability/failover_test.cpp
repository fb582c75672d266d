// The broker's name as the system resolves it: every address of a name is
// tried in turn, and a look-up that never ends holds neither the start nor
// the quit key.  The program runs in a private mount namespace whose
// /etc/hosts (or resolver settings) the test writes; that needs root.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "reliability.h"

static const char PAIR_NAME[] = "zemto-pair.test";
static const char STALL_NAME[] = "zemto-stall.test";

class FailoverTest : public ReliabilityTest {
protected:
    Broker other{};
    std::string otherDir;

    void SetUp() override
    {
        std::string noNamespace = namespaceUnavailable();
        if (!noNamespace.empty())
            GTEST_SKIP() << noNamespace;
        ReliabilityTest::SetUp();
    }

    void TearDown() override
    {
        brokerStop(&other);
        ReliabilityTest::TearDown();
        if (!otherDir.empty() && !HasFailure())
            removeTree(otherDir);
    }

    std::string pairHosts(const std::string &name, const std::string &first, const std::string &second);

    // A run for the test's device, or the program with these arguments.
    Program *startInNamespace(const std::vector<std::pair<std::string, std::string>> &mounts,
                              std::vector<std::string> args = {})
    {
        if (args.empty())
            args = {device(), exe};
        programs.emplace_back();
        Program *p = &programs.back();
        programStartVia(p, namespaceLauncher(mounts), args, settingsEnv(),
                        dir + "/ns-out-" + std::to_string(programs.size()) + ".txt");
        return p;
    }

    // The remote side's disconn through broker b ends the watched program.
    void commandThrough(const Broker &b, pid_t watched, const std::string &tag)
    {
        Remote r{};
        remoteConnect(&r, b, "remote-" + tag + "-" + octet);
        remotePublish(&r, topic("action"), "disconn", false);
        EXPECT_TRUE(watchedWaitGone(watched)) << tag;
        remoteDisconnect(&r);
    }
};

// The connections of the device's client that the broker's log shows.
static int connections(const Broker &b, const std::string &device)
{
    return countOf(readFileText(b.dir + "/mosquitto.log"), " as " + device);
}

// A hosts file that gives name the two addresses, first before second in
// the order the program will try them; empty when the system will not.
std::string FailoverTest::pairHosts(const std::string &name, const std::string &first,
                                    const std::string &second)
{
    std::string hosts = dir + "/hosts";
    for (bool swapped : {false, true}) {
        writeFile(hosts, "127.0.0.1 localhost\n" + (swapped ? second : first) + " " + name + "\n" +
                             (swapped ? first : second) + " " + name + "\n",
                  0644);
        if (resolvedInNamespace(hosts, name) == std::vector<std::string>{first, second})
            return hosts;
    }
    return "";
}

TEST_F(FailoverTest, EveryAddressOfTheBrokersNameIsTriedInTurn)
{
    // The fixture's remote side is not needed and would lose its broker.
    remoteDisconnect(&remote);
    writeSettings(PAIR_NAME, RELIABILITY_PASSWORD);

    // The name's first address has no broker from the start (nothing ever
    // listens there): the second is taken at once, not the first knocked on
    // for ever.
    {
        SCOPED_TRACE("first address down from the start");
        std::string hosts =
            pairHosts(PAIR_NAME, "127.0.0." + std::to_string(RELIABILITY_SILENT_OCTET), broker.address);
        ASSERT_FALSE(hosts.empty()) << "the system would not try the silent address first";
        pid_t w = startWatched();
        Program *p = startInNamespace({{hosts, "/etc/hosts"}});
        ASSERT_TRUE(programWaitFor(p, SUBSCRIBED_LINE));
        EXPECT_EQ(connections(broker, device()), 1);
        EXPECT_EQ(countOf(programText(*p), "connection error!"), 0) << programOutput(*p);
        commandThrough(broker, w, "second");
        quit(p);
    }

    otherDir = makeTempDir("rel-other");
    brokerStart(&other, otherDir, RELIABILITY_FIRST_OCTET, RELIABILITY_LAST_OCTET, "kobrel",
                RELIABILITY_PASSWORD);
    ASSERT_GT(other.pid, 0);
    Broker *first = &other, *second = &broker;
    std::string hosts = pairHosts(PAIR_NAME, first->address, second->address);
    ASSERT_FALSE(hosts.empty());

    // Both up: once the node in use goes away, the other one takes over.
    {
        SCOPED_TRACE("the node in use goes away");
        int firstBefore = connections(*first, device());
        pid_t w = startWatched();
        Program *p = startInNamespace({{hosts, "/etc/hosts"}});
        ASSERT_TRUE(programWaitFor(p, SUBSCRIBED_LINE));
        Broker *inUse = connections(*first, device()) > firstBefore ? first : second;
        Broker *left = inUse == first ? second : first;
        int before = connections(*left, device());
        brokerStop(inUse);
        programWaitFor(p, "mqtt: disconnect (rc: ");
        ASSERT_TRUE(programWaitFor(p, "mqtt: subscribed (mid: ", 2));
        EXPECT_GT(connections(*left, device()), before);
        commandThrough(*left, w, "left");
        quit(p);
    }
}

// A name server that takes the question and never answers.
static int swallowingNameServer(const std::string &address)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (s < 0 || bind(s, (sockaddr *)&sa, sizeof sa) != 0) {
        if (s >= 0)
            close(s);
        return -1;
    }
    return s;
}

static bool questionArrives(int s, int timeoutMs)
{
    pollfd pfd = {s, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) != 1)
        return false;
    char buf[1500];
    return recv(s, buf, sizeof buf, 0) > 0;
}

TEST_F(FailoverTest, AStalledLookUpHoldsNeitherTheStartNorTheQuitKey)
{
    std::string serverAddress = "127.0.0." + std::to_string(RELIABILITY_SILENT_OCTET);
    int server = swallowingNameServer(serverAddress);
    if (server < 0)
        GTEST_SKIP() << "cannot take UDP port 53 on " << serverAddress;
    std::string resolv = dir + "/resolv.conf", nsswitch = dir + "/nsswitch.conf";
    // Each question waits 30 s for its answer, five times over.
    writeFile(resolv, "nameserver " + serverAddress + "\noptions timeout:30 attempts:5\n", 0644);
    writeFile(nsswitch, "hosts: files dns\n", 0644);
    writeSettings(STALL_NAME, RELIABILITY_PASSWORD);

    pid_t w = startWatched();
    Program *p = startInNamespace({{resolv, "/etc/resolv.conf"}, {nsswitch, "/etc/nsswitch.conf"}});
    EXPECT_TRUE(programWaitFor(p, "Mqtt connect ... Press Q/q to quit\n\n"));
    ASSERT_TRUE(questionArrives(server, E2E_DEADLINE_MS)) << "the look-up never asked";
    // The look-up is under way and cannot have ended: nothing answers it.
    programType(p, "q");
    ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
    std::string text = programText(*p);
    EXPECT_NE(text.find("quit key press!\nexit\n"), std::string::npos) << text;
    EXPECT_EQ(countOf(text, "connection error"), 0) << "the look-up had ended:\n" << text;
    EXPECT_TRUE(WIFEXITED(p->status)) << p->status;
    EXPECT_TRUE(watchedAlive(w));
    close(server);
}

// A check waits for a stalled look-up no longer than its time limit: the
// look-up, which would take minutes, is left to its thread.
TEST_F(FailoverTest, ACheckGivesUpAStalledLookUpAtItsTimeLimit)
{
    // On the test's own broker address, where the broker takes only TCP.
    int server = swallowingNameServer(broker.address);
    if (server < 0)
        GTEST_SKIP() << "cannot take UDP port 53 on " << broker.address;
    std::string resolv = dir + "/resolv.conf", nsswitch = dir + "/nsswitch.conf";
    // Each question waits 30 s for its answer, five times over.
    writeFile(resolv, "nameserver " + broker.address + "\noptions timeout:30 attempts:5\n", 0644);
    writeFile(nsswitch, "hosts: files dns\n", 0644);
    writeSettings(STALL_NAME, RELIABILITY_PASSWORD);

    pid_t w = startWatched();
    Program *p = startInNamespace({{resolv, "/etc/resolv.conf"}, {nsswitch, "/etc/nsswitch.conf"}},
                                  {"--check", device(), exe});
    ASSERT_TRUE(questionArrives(server, E2E_DEADLINE_MS)) << "the look-up never asked";
    // Far sooner than the look-up's 150 s.
    ASSERT_TRUE(programWaitExit(p, 60000)) << programOutput(*p);
    ASSERT_TRUE(WIFEXITED(p->status)) << p->status;
    EXPECT_EQ(WEXITSTATUS(p->status), 67);
    std::string text = programText(*p);
    EXPECT_NE(text.find("check: connect: no answer within 15 s\ncheck: failed, exit status 67\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(watchedAlive(w));
    close(server);
}
