// The real program against a real broker, with real watched processes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

static const char PASSWORD[] = "Tz8#kq!W";
static const char DEVICE[] = "R61TB55555";
static const std::string ACTION = "kobrel/device/R61TB55555/action";
static const std::string LINK = "kobrel/device/R61TB55555/link";
static const std::string NOTE = "kobrel/device/R61TB55555/note";
static const char SUBSCRIBED[] = "mqtt: subscribed (mid: 1): 0\r\n";

class ProgramTest : public BrokerTest {
protected:
    ProgramTest() : BrokerTest("e2e", 2, 99, PASSWORD) {}

    // Started and subscribed to its device's tree.
    Program *startConnected(const std::string &device = DEVICE)
    {
        Program *p = start({device, exe});
        programWaitFor(p, SUBSCRIBED);
        return p;
    }

    // Beside a watched program (its pid in *watched), with the remote side
    // listening on the device's tree and the link reported up and taken in.
    Program *startWithLinkUp(pid_t *watched)
    {
        remoteSubscribe(&remote, std::string("kobrel/device/") + DEVICE + "/+");
        *watched = startWatched();
        Program *p = startConnected();
        remotePublish(&remote, LINK, "true", false);
        programWaitFor(p, "mqtt: link = true (retain=0)\n");
        drain(p, "link-up");
        return p;
    }

    // The run ended by the watchdog: status 0, the procedure's lines last,
    // and the link reported down.
    void expectEndedByWatchdog(Program *p)
    {
        ASSERT_TRUE(WIFEXITED(p->status));
        EXPECT_EQ(WEXITSTATUS(p->status), 0);
        std::string text = programText(*p);
        std::string ending =
            "linkConnected but not findProcess\n" + disconnectLines(DEVICE) + "exit\n";
        ASSERT_GE(text.size(), ending.size());
        EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
        EXPECT_TRUE(remoteWaitFor(&remote, LINK, "false", 0));
    }

    // A marker through the device tree: once the program has logged it, it
    // has handled everything the broker delivered before.
    void drain(Program *p, const std::string &tag)
    {
        remotePublish(&remote, NOTE, tag, false);
        programWaitFor(p, "mqtt: message " + NOTE + " = " + tag + "\n");
    }
};

TEST_F(ProgramTest, StartsConnectsSubscribesAndQuitsOnQ)
{
    Program *p = startConnected();
    std::string expected = std::string("ZemtoMqtt ") + DEVICE + " " + exe + "\n" +
                           "mqttTopic: kobrel/device/" + DEVICE + "/+\n" +
                           "settings file: " + settingsPath + " (named by ZEMTOMQTT_CONFIG)\n" +
                           "Mqtt connect ... Press Q/q to quit\n\n" +
                           "mqtt: connect, rc=0\n" + SUBSCRIBED;
    EXPECT_EQ(programText(*p), expected);
    // One client per device, watched program and PC (the device's letters
    // and digits, then a hash), with the fixed keep-alive and a clean session.
    EXPECT_TRUE(std::regex_search(brokerLog(), std::regex(std::string(" as ") + DEVICE +
                                                          "[0-9A-Za-z]{11} \\(p2, c1, k30, u'kobrel'\\)")))
        << brokerLog();
    programType(p, "x\x1b");  // other keys are read and ignored
    drain(p, "after-keys");
    EXPECT_TRUE(programRunning(p));
    quit(p);
}

TEST_F(ProgramTest, WrongCommandLinesFallBackToTheDefaults)
{
    DefaultRunTurn turn;  // runs on the default device
    std::vector<std::vector<std::string>> cases = {
        {},
        {DEVICE},
        {DEVICE, exe, "extra"},
        {"R61TB555551234567", exe},
        {"R61/TB55555", exe},
        {"R61+", exe},
        {"R61#", exe},
        {"", exe},
        {DEVICE, ""},
        {DEVICE, std::string(256, 'e')},
    };
    for (const auto &args : cases) {
        Program *p = start(args);
        programWaitFor(p, SUBSCRIBED);
        std::string text = programText(*p);
        EXPECT_EQ(text.rfind("Error Parameter!\n"
                             "ZemtoMqtt R61TB55555 pask.exe\n"
                             "ZemtoMqtt @61TB00000 pask.exe\n"
                             "mqttTopic: kobrel/device/@61TB00000/+\n"
                             "settings file: " + settingsPath + " (named by ZEMTOMQTT_CONFIG)\n"
                             "Mqtt connect ... Press Q/q to quit\n\n",
                             0),
                  0u)
            << (args.empty() ? "(none)" : args[0]) << ":\n" << text;
        quit(p);
    }
}

TEST_F(ProgramTest, RemoteDisconnEndsEveryInstanceOnceAndAnnouncesIt)
{
    remoteSubscribe(&remote, std::string("kobrel/device/") + DEVICE + "/+");
    pid_t first = startWatched(), second = startWatched();
    pid_t bystander = startWatched(exe + "2");  // a similar name is not ours
    Program *p = startConnected();

    remotePublish(&remote, ACTION, "disconn", false);
    EXPECT_TRUE(watchedWaitGone(first));
    EXPECT_TRUE(watchedWaitGone(second));
    EXPECT_TRUE(remoteWaitFor(&remote, LINK, "false", 0));
    // The broker hands the program its own announcement back; it must not
    // start the procedure again.
    programWaitFor(p, "mqtt: ignore own announcement\r\n");
    drain(p, "after-echo");
    std::string text = programText(*p);
    EXPECT_EQ(countOf(text, "disconnZemto!\n"), 1) << text;
    EXPECT_NE(text.find("mqtt: message " + ACTION + " = disconn\n"
                        "mqtt: action = disconn (retain=0)\n" + disconnectLines(DEVICE)),
              std::string::npos)
        << text;
    EXPECT_TRUE(watchedAlive(bystander));

    // The action stays on the broker for whoever subscribes later.
    Remote late{};
    remoteConnect(&late, broker, "late-subscriber");
    remoteSubscribe(&late, ACTION);
    EXPECT_TRUE(remoteWaitFor(&late, ACTION, "disconn", 1));
    remoteDisconnect(&late);

    // A later remote command still acts.
    pid_t third = startWatched();
    remotePublish(&remote, ACTION, "disconn", false);
    EXPECT_TRUE(watchedWaitGone(third));
    programWaitFor(p, "mqtt: ignore own announcement\r\n", 2);
    drain(p, "after-second");
    EXPECT_EQ(countOf(programText(*p), "disconnZemto!\n"), 2);
    EXPECT_TRUE(watchedAlive(bystander));
    quit(p);
}

TEST_F(ProgramTest, WatchedProgramEndingWhileTheLinkIsUpEndsTheRun)
{
    pid_t w;
    Program *p = startWithLinkUp(&w);
    EXPECT_TRUE(programRunning(p));

    watchedKill(w);  // the user closes it
    ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
    expectEndedByWatchdog(p);
    EXPECT_TRUE(remoteWaitFor(&remote, ACTION, "disconn", -1));
}

// The network step also waits on the watched program: with an idle step of
// ten minutes, and nothing on the connection (the keep-alive is 30 s), its
// end is still seen before the deadline.
TEST_F(ProgramTest, TheWatchedProgramsEndWakesAnIdleStep)
{
    binary = ZEMTO_LONG_IDLE_BINARY;
    pid_t w;
    Program *p = startWithLinkUp(&w);
    // Whatever came in is handled: the step now waits with nothing to read.
    sleepMs(300);
    ASSERT_TRUE(programRunning(p));

    watchedKill(w);
    ASSERT_TRUE(programWaitExit(p, 15000)) << "the end went unseen\n" << programOutput(*p);
    expectEndedByWatchdog(p);
}

// A broker that takes the announcement in only after the run has seen the
// watched program gone: the run waits for the broker to have it before the
// connection goes, and the remote side hears of it.
TEST_F(ProgramTest, TheRunEndsOnlyOnceTheBrokerHasTheAnnouncement)
{
    pid_t w;
    Program *p = startWithLinkUp(&w);
    brokerFreeze(&broker);
    watchedKill(w);
    ASSERT_TRUE(programWaitFor(p, "mqtt: publish " + LINK + " (5)false\r\n"));
    brokerThaw(&broker);
    ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
    expectEndedByWatchdog(p);
    EXPECT_TRUE(remoteWaitFor(&remote, ACTION, "disconn", -1));
}

TEST_F(ProgramTest, KeysWaitUntilTheLinkIsReportedDown)
{
    pid_t w = startWatched();
    Program *p = startConnected();
    remotePublish(&remote, LINK, "true", false);
    programWaitFor(p, "mqtt: link = true (retain=0)\n");
    programType(p, "q");
    drain(p, "while-up");
    EXPECT_TRUE(programRunning(p));
    EXPECT_EQ(countOf(programText(*p), "quit key press!"), 0);

    remotePublish(&remote, LINK, "false", false);
    ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
    EXPECT_TRUE(WIFEXITED(p->status) && WEXITSTATUS(p->status) == 0);
    std::string text = programText(*p);
    size_t down = text.find("mqtt: link = false (retain=0)\n");
    size_t quitLine = text.find("quit key press!\nexit\n");
    ASSERT_NE(down, std::string::npos) << text;
    ASSERT_NE(quitLine, std::string::npos) << text;
    EXPECT_LT(down, quitLine);
    EXPECT_TRUE(watchedAlive(w));
}

TEST_F(ProgramTest, RetainedActionAndLinkAreIgnored)
{
    remotePublish(&remote, ACTION, "disconn", true);
    remotePublish(&remote, LINK, "true", true);
    remoteSubscribe(&remote, LINK);  // both are on the broker by now
    pid_t w = startWatched();
    Program *p = startConnected();
    programWaitFor(p, "mqtt: ignore retain msg\r\n", 2);
    drain(p, "after-retained");
    std::string text = programText(*p);
    EXPECT_NE(text.find("mqtt: action = disconn (retain=1)\nmqtt: ignore retain msg\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("mqtt: link = true (retain=1)\nmqtt: ignore retain msg\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(countOf(text, "disconnZemto!"), 0);
    EXPECT_TRUE(watchedAlive(w));
    quit(p);  // the keyboard is read: the link was not taken as up
}

TEST_F(ProgramTest, ConsoleSignalsAreLoggedAndOnlyInterruptLeavesTheRunGoing)
{
    struct {
        int sig;
        const char *line;
        bool runsOn;
    } cases[] = {
        {SIGINT, "ctrl-c event\n\n", true},
        {SIGQUIT, "ctrl-break event\n\n", false},
        {SIGHUP, "ctrl-close event\n\n", false},
        {SIGTERM, "ctrl-shutdown event\n\n", false},
    };
    pid_t w = startWatched();
    for (const auto &c : cases) {
        Program *p = startConnected();
        if (c.sig == SIGTERM)
            programCloseInput(p);  // no more keys: it must still wait and react
        kill(p->pid, c.sig);
        programWaitFor(p, c.line);
        if (c.runsOn) {
            drain(p, "after-signal");
            EXPECT_TRUE(programRunning(p));
            quit(p);
        } else {
            ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
            EXPECT_TRUE(WIFSIGNALED(p->status) && WTERMSIG(p->status) == c.sig) << c.line;
            EXPECT_EQ(countOf(programText(*p), "exit\n"), 0) << c.line;
        }
        EXPECT_EQ(countOf(programText(*p), "disconnZemto!"), 0);
        EXPECT_TRUE(watchedAlive(w));
    }
}

TEST_F(ProgramTest, BrokerRestartReconnectsAndResubscribes)
{
    pid_t w = startWatched();
    Program *p = startConnected();
    remoteDisconnect(&remote);
    brokerStop(&broker);
    programWaitFor(p, "mqtt: disconnect (rc: ");
    programWaitFor(p, "connection error!\n", 5);
    brokerRestart(&broker);
    programWaitFor(p, "mqtt: connect, rc=0\n", 2);
    programWaitFor(p, "mqtt: subscribed (mid: ", 2);

    remoteConnect(&remote, broker, "remote-side-again");
    remotePublish(&remote, ACTION, "disconn", false);
    EXPECT_TRUE(watchedWaitGone(w));
    programWaitFor(p, "disconnZemto!\n");
    quit(p);
}

TEST_F(ProgramTest, RefusedLoginIsRetriedWithoutShowingThePassword)
{
    std::string wrong = "Wr0ng!pw";
    writeFile(settingsPath, "[broker]\nhost = " + broker.address + "\nuser = kobrel\npassword = " + wrong + "\n",
              0600);
    Program *p = start({DEVICE, exe});
    programWaitFor(p, "mqtt: connect, rc=5\n", 2);
    programWaitFor(p, "connection error!\n", 2);
    EXPECT_EQ(programOutput(*p).find(wrong), std::string::npos);
    // The connection never came up: no disconnect line, and the reason once.
    std::string text = programText(*p);
    EXPECT_EQ(countOf(text, "mqtt: disconnect"), 0) << text;
    EXPECT_EQ(countOf(text, "connection error: "), 1) << text;
    EXPECT_NE(text.find("mqtt: connect, rc=5\nconnection error!\n"
                        "connection error: Connection Refused: not authorised.\n"),
              std::string::npos)
        << text;
    programType(p, "q");
    ASSERT_TRUE(programWaitExit(p));
    EXPECT_TRUE(WIFEXITED(p->status));
    // The refused login, not a lost connection that never was.
    EXPECT_EQ(WEXITSTATUS(p->status), 5);
    EXPECT_EQ(countOf(programText(*p), "exit\n"), 1);
}

TEST_F(ProgramTest, SettingsErrorsStopBeforeAnyConnection)
{
    struct {
        const char *label;
        std::string text;  // empty: no such file
        int mode;
        const char *says;
    } cases[] = {
        {"no host", "[broker]\npassword = " + std::string(PASSWORD) + "\n", 0600,
         "no broker host configured"},
        {"malformed", "[broker]\nhost = " + broker.address + "\npassword " + PASSWORD + "\n", 0600,
         "zemto.ini line 3"},
        {"readable by others", "[broker]\nhost = " + broker.address + "\npassword = " + PASSWORD + "\n",
         0644, "other users may read it"},
        {"missing", "", 0, "cannot read"},
        {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe", 13), 0600, "zemto.ini line 1"},
    };
    for (const auto &c : cases) {
        unlink(settingsPath.c_str());
        if (!c.text.empty())
            writeFile(settingsPath, c.text, c.mode);
        Program *p = start({DEVICE, exe});
        ASSERT_TRUE(programWaitExit(p)) << c.label;
        EXPECT_TRUE(WIFEXITED(p->status) && WEXITSTATUS(p->status) == 2) << c.label;
        std::string text = programText(*p);
        std::string head = std::string("ZemtoMqtt ") + DEVICE + " " + exe + "\nmqttTopic: kobrel/device/" +
                           DEVICE + "/+\nsettings file: " + settingsPath +
                           " (named by ZEMTOMQTT_CONFIG)\nsettings: ";
        EXPECT_EQ(text.rfind(head, 0), 0u) << c.label << ":\n" << text;
        EXPECT_EQ(countOf(text, "\n"), 4) << c.label << ":\n" << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << c.label << ":\n" << text;
    }
    EXPECT_EQ(countOf(brokerLog(), std::string(" as ") + DEVICE), 0);
}

// A password of the longest length a value may have, every kind of
// character a password holds in it.
static std::string longestPassword()
{
    const std::string kinds = "Kq7!xZ2%mW9&pR4*";
    std::string pw;
    while (pw.size() < 255)
        pw += kinds[pw.size() % kinds.size()];
    return pw;
}
static const std::string LONGEST_PASSWORD = longestPassword();

class LongestValueTest : public BrokerTest {
protected:
    LongestValueTest() : BrokerTest("e2e-long", 2, 99, LONGEST_PASSWORD.c_str()) {}
};

// The file's values are read whole up to the limit: the broker takes the
// login only with every character of the password.  One more character is
// refused, the limit named, before any connection.
TEST_F(LongestValueTest, APasswordOfTheLongestLengthLogsInOneMoreIsRefused)
{
    ASSERT_EQ(LONGEST_PASSWORD.size(), 255u);
    writeSettings(broker.address, LONGEST_PASSWORD);
    Program *p = start({DEVICE, exe});
    ASSERT_TRUE(programWaitFor(p, SUBSCRIBED)) << programText(*p);
    quit(p);
    size_t logins = countOf(brokerLog(), std::string(" as ") + DEVICE);
    EXPECT_GE(logins, 1u) << brokerLog();

    writeSettings(broker.address, LONGEST_PASSWORD + "x");
    p = start({DEVICE, exe});
    ASSERT_TRUE(programWaitExit(p));
    EXPECT_TRUE(WIFEXITED(p->status) && WEXITSTATUS(p->status) == 2) << programText(*p);
    std::string text = programText(*p);
    EXPECT_NE(text.find("zemto.ini line 4: password is longer than 255 characters"), std::string::npos)
        << text;
    EXPECT_EQ(text.find(LONGEST_PASSWORD.substr(0, 16)), std::string::npos) << text;
    EXPECT_EQ(countOf(brokerLog(), std::string(" as ") + DEVICE), logins) << brokerLog();
}

TEST_F(ProgramTest, EnvironmentSettingsOverrideTheFile)
{
    writeFile(settingsPath, "[broker]\nhost = 127.0.0.1\nuser = nobody\npassword = wrong\n", 0600);
    Program *p = start({DEVICE, exe}, {{"ZEMTOMQTT_CONFIG", settingsPath},
                                       {"ZEMTOMQTT_HOST", broker.address},
                                       {"ZEMTOMQTT_USER", "kobrel"},
                                       {"ZEMTOMQTT_PASSWORD", PASSWORD}});
    programWaitFor(p, SUBSCRIBED);
    quit(p);
}

TEST_F(ProgramTest, ControlBytesFromTheBrokerCannotForgeLines)
{
    Program *p = startConnected();
    remotePublish(&remote, NOTE, "a\r\n[2026-01-01 00:00:00.000] disconnZemto!\x1b[2K", false);
    programWaitFor(p, "mqtt: message " + NOTE + " = a\\x0D\\x0A[2026-01-01 00:00:00.000] "
                                                "disconnZemto!\\x1B[2K\n");
    EXPECT_EQ(countOf(programText(*p), "disconnZemto!\n"), 0);
    quit(p);
}

TEST_F(ProgramTest, AClosedOutputDoesNotEndTheWatch)
{
    pid_t w = startWatched();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);  // nobody reads the console any more
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::string config = "ZEMTOMQTT_CONFIG=" + settingsPath;
    const char *argv[] = {ZEMTO_BINARY, DEVICE, exe.c_str(), NULL};
    const char *envp[] = {config.c_str(), NULL};
    // As a login shell starts it: SIGPIPE at its default, whatever this
    // test run inherited.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &pipeSignal);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, ZEMTO_BINARY, &fa, &attr, (char *const *)argv, (char *const *)envp), 0);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);

    remoteSubscribe(&remote, std::string("kobrel/device/") + DEVICE + "/+");
    // Its subscription stands once it takes a command: retry until then.
    bool gone = false;
    for (int i = 0; i < 100 && !gone; i++) {
        remotePublish(&remote, ACTION, "disconn", false);
        gone = watchedWaitGone(w, 200);
    }
    EXPECT_TRUE(gone);
    EXPECT_TRUE(remoteWaitFor(&remote, LINK, "false", 0));
    int status;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program ended";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}
