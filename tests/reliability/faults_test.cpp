// Faults of the broker and of the deployment: the program must keep running,
// come back when the broker does, and lose no command.
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "reliability.h"

class FaultTest : public ReliabilityTest {};

TEST_F(FaultTest, BrokerStoppedAndStartedAgainWithTheLinkUpOrDown)
{
    for (bool linkIsUp : {false, true}) {
        SCOPED_TRACE(linkIsUp ? "link up" : "link down");
        pid_t w = startWatched();
        Program *p = startConnected();
        if (linkIsUp)
            linkUp(p);
        drain(p, "before-stop");
        remoteDisconnect(&remote);
        brokerStop(&broker);
        programWaitFor(p, "mqtt: disconnect (rc: ");
        programWaitFor(p, "connection error!\n", 20);
        // Every failed step also ran the watchdog, which still finds the
        // watched program.
        EXPECT_TRUE(programRunning(p));
        brokerRestart(&broker);
        programWaitFor(p, "mqtt: connect, rc=0\n", 2);
        programWaitFor(p, "mqtt: subscribed (mid: ", 2);
        remoteConnect(&remote, broker, "remote-side-again-" + octet);
        drain(p, "after-restart");
        if (linkIsUp) {
            watchedKill(w);
            ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
            std::string text = programText(*p);
            std::string ending =
                "linkConnected but not findProcess\n" + disconnectLines(device()) + "exit\n";
            ASSERT_GE(text.size(), ending.size());
            EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
        } else {
            remotePublish(&remote, topic("action"), "disconn", false);
            EXPECT_TRUE(watchedWaitGone(w));
            programWaitFor(p, "mqtt: ignore own announcement\r\n");
            EXPECT_EQ(countOf(programText(*p), "disconnZemto!\n"), 1);
            quit(p);
        }
    }
}

TEST_F(FaultTest, BrokerFrozenPastTheKeepAliveThenResumed)
{
    pid_t w = startWatched();
    Program *p = startConnected();
    linkUp(p);
    drain(p, "before-freeze");
    brokerFreeze(&broker);
    ASSERT_TRUE(programWaitFor(p, "connection error!\n", 1, KEEPALIVE_DEADLINE_MS));
    // A few attempts against the frozen broker, whose kernel still takes the
    // TCP connection but whose process never answers the login.
    sleepMs(5000);
    EXPECT_TRUE(programRunning(p));
    EXPECT_TRUE(watchedAlive(w));
    brokerThaw(&broker);
    ASSERT_TRUE(programWaitFor(p, "mqtt: subscribed (mid: ", 2, KEEPALIVE_DEADLINE_MS));

    // The remote side's own connection went the same way: start it afresh.
    remoteDisconnect(&remote);
    remoteConnect(&remote, broker, "remote-side-thawed-" + octet);
    drain(p, "after-thaw");
    watchedKill(w);
    ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
    EXPECT_NE(programText(*p).find("linkConnected but not findProcess\n" + disconnectLines(device())),
              std::string::npos);
}

TEST_F(FaultTest, RefusedLoginIsRetriedUntilTheBrokerTakesThePassword)
{
    const std::string other = "Wr0ng!pw";
    writeSettings(broker.address, other);
    pid_t w = startWatched();
    Program *p = start({device(), exe});
    programWaitFor(p, "mqtt: connect, rc=5\n", 3);
    programWaitFor(p, "connection error!\n", 3);
    EXPECT_TRUE(programRunning(p));

    // The broker learns the program's password and starts again.
    ASSERT_NO_FATAL_FAILURE(brokerSetPassword(&broker, other));
    brokerStop(&broker);
    brokerRestart(&broker);
    programWaitFor(p, "mqtt: connect, rc=0\n");
    programWaitFor(p, "mqtt: subscribed (mid: ");
    remoteConnect(&remote, broker, "remote-side-again-" + octet);
    remotePublish(&remote, topic("action"), "disconn", false);
    EXPECT_TRUE(watchedWaitGone(w));
    programWaitFor(p, "mqtt: ignore own announcement\r\n");
    quit(p);
    EXPECT_EQ(programOutput(*p).find(other), std::string::npos) << "password in the output";
    EXPECT_EQ(readFileText(dir + "/mosquitto.log").find(other), std::string::npos);
}

TEST_F(FaultTest, UnreachableBrokerIsReportedAndRetriedAndQStillQuits)
{
    struct {
        const char *label;
        std::string host;
        std::string reason;  // after "connection error!", once
        int status;
    } cases[] = {
        {"host name that does not resolve", "no-such-broker.invalid",
         "connection error: cannot look up no-such-broker.invalid: ", 15},
        {"address where nothing listens", "127.0.0." + std::to_string(RELIABILITY_SILENT_OCTET),
         "connection error: Connection refused\n", 14},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        writeSettings(c.host, RELIABILITY_PASSWORD);
        Program *p = start({device(), exe});
        programWaitFor(p, "connection error!\n", 30);
        EXPECT_TRUE(programRunning(p));
        programType(p, "q");
        ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
        ASSERT_TRUE(WIFEXITED(p->status));
        // The exit status is the failed attempt's error code.
        EXPECT_EQ(WEXITSTATUS(p->status), c.status);
        std::string text = programText(*p);
        EXPECT_EQ(countOf(text, "mqtt: connect, rc="), 0) << text.substr(0, 2000);
        EXPECT_EQ(countOf(text, "mqtt: disconnect"), 0) << text.substr(0, 2000);
        EXPECT_EQ(countOf(text, "connection error: "), 1) << text.substr(0, 2000);
        EXPECT_EQ(countOf(text, "connection error!\n" + c.reason), 1) << text.substr(0, 2000);
        EXPECT_NE(text.find("quit key press!\nexit\n"), std::string::npos);
    }
}

TEST_F(FaultTest, OneDeviceRunsOncePerWatchedProgramAndEachInstanceGetsTheCommand)
{
    const std::string otherExe = "pask-" + octet + "-b.exe";
    pid_t w1 = startWatched(), w2 = startWatched(otherExe);
    Program *first = startConnected();

    // The same device and watched program once more: refused in one line.
    Program *again = start({device(), exe});
    ASSERT_TRUE(programWaitExit(again)) << programOutput(*again);
    EXPECT_TRUE(WIFEXITED(again->status) && WEXITSTATUS(again->status) == 65) << again->status;
    EXPECT_EQ(programText(*again), "ZemtoMqtt " + device() + " " + exe + "\nmqttTopic: kobrel/device/" +
                                       device() + "/+\nsettings file: " + settingsPath +
                                       " (named by ZEMTOMQTT_CONFIG)\nanother ZemtoMqtt runs for " +
                                       device() + " " + exe + " on this PC: this one ends\n");

    // Another watched program of the same device: a client of its own, and
    // neither throws the other off.
    Program *second = start({device(), otherExe});
    programWaitFor(second, SUBSCRIBED_LINE);
    drain(first, "both-up");
    drain(second, "both-up");
    remotePublish(&remote, topic("action"), "disconn", false);
    EXPECT_TRUE(watchedWaitGone(w1));
    EXPECT_TRUE(watchedWaitGone(w2));
    // Each instance's own announcement reaches the other as a "disconn" of
    // the device too.  With nothing left to end it is only logged, and the
    // two do not set each other off again and again: once each has seen its
    // own echo and the other's announcement, every announcement made has
    // been handled.
    for (Program *p : {first, second}) {
        EXPECT_TRUE(programWaitFor(p, "mqtt: ignore own announcement\r\n")) << programText(*p);
        EXPECT_TRUE(programWaitFor(p, "mqtt: ignore disconn: nothing left to end since the last procedure\r\n"))
            << programText(*p);
    }
    drain(first, "after-command");
    drain(second, "after-command");
    for (Program *p : {first, second}) {
        std::string text = programText(*p);
        EXPECT_EQ(countOf(text, "disconnZemto!\n"), 1) << text;
        EXPECT_EQ(countOf(text, "mqtt: ignore own announcement\r\n"), 1) << text;
        EXPECT_EQ(countOf(text, "mqtt: ignore disconn: nothing left to end since the last procedure\r\n"), 1)
            << text;
        EXPECT_EQ(countOf(text, "mqtt: connect, rc=0\n"), 1) << text;
        EXPECT_EQ(countOf(text, "mqtt: disconnect"), 0) << text;
        quit(p);
    }
}

TEST_F(FaultTest, FiftyDevicesOnOneBrokerEachActOnlyOnTheirOwnCommand)
{
    const int N = 50;
    std::vector<Program *> fleet;
    std::vector<pid_t> own;
    for (int i = 0; i < N; i++) {
        own.push_back(startWatched("pask-r" + octet + "-" + std::to_string(i) + ".exe"));
        fleet.push_back(start({device(i), "pask-r" + octet + "-" + std::to_string(i) + ".exe"}));
    }
    for (Program *p : fleet)
        programWaitFor(p, SUBSCRIBED_LINE);

    // Even devices first: only their programs may end.
    for (int round = 0; round < 2; round++) {
        for (int i = round; i < N; i += 2)
            remotePublish(&remote, topic("action", i), "disconn", false);
        for (int i = round; i < N; i += 2)
            EXPECT_TRUE(watchedWaitGone(own[i])) << device(i);
        for (int i = 0; i < N; i++) {
            bool commanded = i % 2 <= round;
            drain(fleet[i], "round-" + std::to_string(round), i);
            if (!commanded) {
                EXPECT_TRUE(watchedAlive(own[i])) << device(i);
            }
            EXPECT_EQ(countOf(programText(*fleet[i]), "disconnZemto!\n"), commanded ? 1 : 0)
                << device(i);
        }
    }
    for (int i = 0; i < N; i++) {
        std::string text = programText(*fleet[i]);
        // None was thrown off by another.
        EXPECT_EQ(countOf(text, "mqtt: connect, rc=0\n"), 1) << device(i);
        EXPECT_EQ(countOf(text, "mqtt: disconnect"), 0) << device(i);
        quit(fleet[i]);
    }
}

TEST_F(FaultTest, RemoteDisconnWhileTheEarlierBoxIsStillOpenIsHandledAfterIt)
{
    boxStandIn(dir);
    std::map<std::string, std::string> env = boxEnv(dir);
    env["ZEMTOMQTT_CONFIG"] = settingsPath;

    pid_t w1 = startWatched();
    Program *p = start({device(), exe}, env);
    programWaitFor(p, SUBSCRIBED_LINE);
    remotePublish(&remote, topic("action"), "disconn", false);
    ASSERT_TRUE(boxWaitCalls(dir, 1));
    remotePublish(&remote, topic("action"), "disconn", false);
    sleepMs(300);
    EXPECT_TRUE(watchedAlive(w1));  // held until the person has read the box
    boxDismiss(dir);
    EXPECT_TRUE(watchedWaitGone(w1));

    // The second command is handled after the box; the first procedure left
    // nothing for it to end, so it is only logged: no second box.
    programWaitFor(p, "mqtt: ignore own announcement\r\n");
    programWaitFor(p, "mqtt: ignore disconn: nothing left to end since the last procedure\r\n");
    drain(p, "after-first-box");
    EXPECT_EQ(boxCalls(dir), 1);
    EXPECT_EQ(countOf(programText(*p), "disconnZemto!\n"), 1);

    // Started again by the person: the next command ends it, after its box.
    pid_t w2 = startWatched();
    remotePublish(&remote, topic("action"), "disconn", false);
    ASSERT_TRUE(boxWaitCalls(dir, 2)) << programOutput(*p);
    EXPECT_TRUE(watchedAlive(w2));
    boxDismiss(dir);
    EXPECT_TRUE(watchedWaitGone(w2));
    programWaitFor(p, "mqtt: ignore own announcement\r\n", 2);
    drain(p, "after-boxes");
    EXPECT_EQ(boxCalls(dir), 2);
    EXPECT_EQ(countOf(programText(*p), "disconnZemto!\n"), 2);
    quit(p);
}
