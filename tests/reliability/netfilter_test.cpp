// A half-open link and an unreachable broker: nftables drops every packet to
// and from this test's broker address, so that connections neither close nor
// open; the program must still serve its watchdog and its keyboard.
//
// The rules live in a table of this test's own, match only its own loopback
// address and are deleted again on every way out.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <regex>
#include <vector>

#include "reliability.h"

// LeakSanitizer's suppressions for this test binary alone, built in so that
// they never reach the program under test through the environment.  The
// remote side's client is stopped by cancelling its network thread
// (mosquitto_loop_stop with force); while the broker's packets are dropped
// that thread sits in the blocking connect of its own reconnection, and the
// address list libmosquitto took from getaddrinfo for it is never freed.
extern "C" const char *__lsan_default_suppressions(void);
extern "C" const char *__lsan_default_suppressions(void)
{
    return "leak:getaddrinfo\n";
}

static bool nftAvailable(void)
{
    return system("nft --version >/dev/null 2>&1") == 0;
}

// Longer than the kernel takes to give up a connect that is never answered:
// the first SYN and its retries, each waiting twice as long as the last,
// from one second.
static int connectTimeoutDeadlineMs(void)
{
    int retries = 6;
    FILE *f = fopen("/proc/sys/net/ipv4/tcp_syn_retries", "r");
    if (f) {
        if (fscanf(f, "%d", &retries) != 1)
            retries = 6;
        fclose(f);
    }
    if (retries > 10)
        retries = 10;
    return ((1 << (retries + 1)) - 1) * 1000 + 60000;
}

class NetfilterTest : public ReliabilityTest {
protected:
    std::string table;
    bool dropping = false;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "dropping packets with nftables needs root";
        if (!nftAvailable())
            GTEST_SKIP() << "nft (Debian package nftables) is not installed";
        ReliabilityTest::SetUp();
        table = "zemto_rel_" + octet;
    }

    void TearDown() override
    {
        restoreBroker();
        ReliabilityTest::TearDown();
    }

    void nft(const std::string &command)
    {
        std::string line = "nft " + command + " 2>&1";
        ASSERT_EQ(system(line.c_str()), 0) << line;
    }

    // Both directions: the client's packets to the broker and the broker's
    // answers, which come back through the same hook on loopback.
    void dropBroker()
    {
        dropping = true;
        nft("add table inet " + table);
        nft("'add chain inet " + table + " input { type filter hook input priority -10 ; }'");
        nft("add rule inet " + table + " input ip daddr " + broker.address + " tcp dport 1883 drop");
        nft("add rule inet " + table + " input ip saddr " + broker.address + " tcp sport 1883 drop");
    }

    void restoreBroker()
    {
        if (!dropping)
            return;
        dropping = false;
        std::string line = "nft delete table inet " + table + " 2>&1";
        EXPECT_EQ(system(line.c_str()), 0) << line;
    }

    // Waits for the exit; past the deadline, keeps waiting a while longer only
    // to say in the failure how long the loop was frozen.
    void expectPromptExit(Program *p, long long since, const char *what)
    {
        bool prompt = programWaitExit(p);
        if (!prompt)
            programWaitExit(p, 240000);
        long long took = monotonicMs() - since;
        std::cout << "[ measure  ] " << what << ": the program ended " << took
                  << " ms after it\n";
        RecordProperty(what, std::to_string(took));
        EXPECT_TRUE(prompt) << what << ": still running after " << E2E_DEADLINE_MS
                            << " ms, ended after " << took << " ms (-1 if never):\n"
                            << programOutput(*p);
    }
};

enum BlackoutEnd { WATCHED_PROGRAM_ENDS, QUIT_KEY, PACKETS_RESTORED };

TEST_F(NetfilterTest, BlackoutOfAnOpenConnectionLeavesWatchdogAndKeyboardServed)
{
    struct {
        const char *label;
        bool linkIsUp;
        BlackoutEnd end;
    } cases[] = {
        {"watched program ends while the link is up", true, WATCHED_PROGRAM_ENDS},
        {"quit key while the link is down", false, QUIT_KEY},
        {"packets flow again", true, PACKETS_RESTORED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // The remote side's own connection died in the last blackout and its
        // client may still be on its way back: start it afresh.
        if (&c != cases) {
            remoteDisconnect(&remote);
            remoteConnect(&remote, broker, "remote-side-" + std::to_string(&c - cases) + "-" + octet);
        }
        pid_t w = startWatched();
        Program *p = startConnected();
        if (c.linkIsUp)
            linkUp(p);
        drain(p, "before-blackout");

        dropBroker();
        // Nothing closes the connection: only the keep-alive finds it dead.
        ASSERT_TRUE(programWaitFor(p, "connection error!\n", 1, KEEPALIVE_DEADLINE_MS));
        EXPECT_NE(programText(*p).find("mqtt: disconnect (rc: 19)\r\nconnection error!\n"),
                  std::string::npos)
            << programOutput(*p);
        // The reconnection now waits for a broker that never answers.
        sleepMs(2000);
        long long since = monotonicMs();
        switch (c.end) {
        case WATCHED_PROGRAM_ENDS: {
            watchedKill(w);
            expectPromptExit(p, since, c.label);
            std::string text = programText(*p);
            std::string ending =
                "linkConnected but not findProcess\n" + disconnectLines(device()) + "exit\n";
            ASSERT_GE(text.size(), ending.size());
            EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
            break;
        }
        case QUIT_KEY: {
            programType(p, "q");
            expectPromptExit(p, since, c.label);
            EXPECT_NE(programText(*p).find("quit key press!\nexit\n"), std::string::npos);
            EXPECT_TRUE(watchedAlive(w));
            break;
        }
        case PACKETS_RESTORED: {
            restoreBroker();
            // Subscribed again: the message id counts on from the first time.
            ASSERT_TRUE(programWaitFor(p, "mqtt: subscribed (mid: ", 2, KEEPALIVE_DEADLINE_MS));
            EXPECT_TRUE(programRunning(p));
            EXPECT_TRUE(watchedAlive(w));
            remoteDisconnect(&remote);
            remoteConnect(&remote, broker, "remote-side-restored-" + octet);
            drain(p, "after-blackout");
            remotePublish(&remote, topic("link"), "false", false);
            remotePublish(&remote, topic("action"), "disconn", false);
            EXPECT_TRUE(watchedWaitGone(w));
            quit(p);
            break;
        }
        }
        restoreBroker();
        programKill(p);
    }
}

TEST_F(NetfilterTest, StartWithAnUnreachableBrokerStillReadsTheKeyboard)
{
    dropBroker();
    long long since = monotonicMs();
    Program *p = start({device(), exe});
    ASSERT_TRUE(programWaitFor(p, "Mqtt connect ... Press Q/q to quit\n\n"));
    std::cout << "[ measure  ] start-up line " << monotonicMs() - since << " ms after the start\n";
    since = monotonicMs();
    programType(p, "q");
    expectPromptExit(p, since, "quit key during the first connection");
    EXPECT_NE(programText(*p).find("quit key press!\nexit\n"), std::string::npos);

    // Left alone, it gives the silent broker up after the system's connect
    // timeout, says so and why, tries again and connects once the packets
    // flow.
    p = start({device(), exe});
    ASSERT_TRUE(programWaitFor(p, "] connection error: Connection timed out\n", 1,
                               connectTimeoutDeadlineMs()));
    EXPECT_NE(programText(*p).find("connection error!\nconnection error: Connection timed out\n"),
              std::string::npos);
    restoreBroker();
    ASSERT_TRUE(programWaitFor(p, SUBSCRIBED_LINE, 1, KEEPALIVE_DEADLINE_MS));
    remoteDisconnect(&remote);
    remoteConnect(&remote, broker, "remote-side-restored-" + octet);
    pid_t w = startWatched();
    remotePublish(&remote, topic("action"), "disconn", false);
    EXPECT_TRUE(watchedWaitGone(w));
    quit(p);
}

// Presence: the program's own connection alone goes silent (its packets are
// dropped by its port), so the remote side still hears the broker.  The
// broker gives the silent connection up after one and a half keep-alives
// and sends the will; the program, once its own keep-alive has found the
// connection dead, connects again and says "online" again.
TEST_F(NetfilterTest, ACutLinkLetsTheWillSayOfflineUntilTheProgramIsBack)
{
    const std::string status = topic("status");
    const std::string online = "mqtt: publish " + status + " (6)online\r\n";
    remoteSubscribe(&remote, status);
    std::map<std::string, std::string> env = settingsEnv();
    env["ZEMTOMQTT_STATUS_TOPIC"] = "kobrel/device/{device}/status";
    Program *p = start({device(), exe}, env);
    ASSERT_TRUE(programWaitFor(p, online));
    ASSERT_TRUE(remoteWaitFor(&remote, status, "online", 0));

    std::smatch m;
    std::string log = brokerLog();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("New client connected from 127\\.[0-9.]+"
                                                     ":([0-9]+) as " + device() + "[0-9A-Za-z]* ")))
        << log;
    const std::string port = m[1];
    dropping = true;
    nft("add table inet " + table);
    nft("'add chain inet " + table + " input { type filter hook input priority -10 ; }'");
    nft("add rule inet " + table + " input ip daddr " + broker.address + " tcp dport 1883 tcp sport " +
        port + " drop");
    nft("add rule inet " + table + " input ip saddr " + broker.address + " tcp sport 1883 tcp dport " +
        port + " drop");

    EXPECT_TRUE(remoteWaitFor(&remote, status, "offline", 0, KEEPALIVE_DEADLINE_MS)) << programOutput(*p);
    // The will, not a goodbye: the program never said "offline".
    EXPECT_EQ(programText(*p).find("(7)offline"), std::string::npos) << programOutput(*p);
    // Back on a connection of its own (a new port, not dropped).
    EXPECT_TRUE(programWaitFor(p, online, 2, KEEPALIVE_DEADLINE_MS)) << programOutput(*p);
    // The remote side hears the "online" after the will.
    bool onlineAfterWill = false;
    for (int wait = 0; wait < E2E_DEADLINE_MS / 20 && !onlineAfterWill; wait++) {
        bool willSeen = false;
        for (const Received &r : remoteMessages(&remote)) {
            if (r.topic != status)
                continue;
            if (r.payload == "offline")
                willSeen = true;
            else if (r.payload == "online" && willSeen)
                onlineAfterWill = true;
        }
        if (!onlineAfterWill)
            sleepMs(20);
    }
    EXPECT_TRUE(onlineAfterWill);
    restoreBroker();
    programType(p, "Q");
    EXPECT_TRUE(programWaitExit(p));
}
