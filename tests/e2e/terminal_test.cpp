// The program on a real terminal (a tmux pane): the warning box on the
// terminal, keys without Enter, Ctrl-C, and the terminal's mode given back
// on the way out.
#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "fixture.h"

static const char PASSWORD[] = "Kp3$wq9Z";
static const std::string ACTION = "kobrel/device/TTY0001/action";

static std::string shellQuote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class TerminalTest : public BrokerTest {
protected:
    TerminalTest() : BrokerTest("tty", 2, 99, PASSWORD) {}
    std::string socketName;
    bool tmuxStarted = false;

    void SetUp() override
    {
        if (system("command -v tmux >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tmux is not installed (scripts/test installs it)";
        BrokerTest::SetUp();
        socketName = "zemto-test-" + octet + "-" + std::to_string(getpid());
    }

    void TearDown() override
    {
        if (tmuxStarted)
            tmux("kill-server");
        BrokerTest::TearDown();
    }

    int tmux(const std::string &args)
    {
        std::string cmd = "tmux -f /dev/null -L " + socketName + " " + args + " >/dev/null 2>&1";
        return system(cmd.c_str());
    }

    // Starts the program in a pane; afterwards the pane's shell reports the
    // exit status and the terminal's mode.
    void startInPane()
    {
        std::string inner = "echo $$ > " + dir + "/pid; exec env -u DISPLAY -u WAYLAND_DISPLAY "
                            "ZEMTOMQTT_CONFIG=" + dir + "/zemto.ini " ZEMTO_BINARY " TTY0001 " + exe;
        std::string outer = "stty sane; sh -c " + shellQuote(inner) +
                            "; echo \"status=$? mode=$(stty -a | tr ' ' '\\n' | grep -xE -- '-?(icanon|echo)' | tr '\\n' ' ')\"; sleep 600";
        ASSERT_EQ(tmux("new-session -d -x 220 -y 60 " + shellQuote(outer)), 0);
        tmuxStarted = true;
        ASSERT_TRUE(paneWaitFor("mqtt: subscribed (mid: 1): 0"));
    }

    // The pane's terminal device.
    std::string tty()
    {
        std::string path = dir + "/tty";
        std::string cmd = "tmux -f /dev/null -L " + socketName + " display-message -p '#{pane_tty}' > " + path;
        if (system(cmd.c_str()) != 0)
            return "";
        std::string t = readFileText(path);
        t.erase(t.find_last_not_of("\n") + 1);
        return t;
    }

    pid_t programPid() { return (pid_t)atoi(readFileText(dir + "/pid").c_str()); }

    std::string pane()
    {
        std::string path = dir + "/pane.txt";
        std::string cmd = "tmux -f /dev/null -L " + socketName + " capture-pane -p -J -S -500 > " + path;
        if (system(cmd.c_str()) != 0)
            return "";
        return readFileText(path);
    }

    bool paneWaitFor(const std::string &needle, int count = 1)
    {
        for (int i = 0; i < E2E_DEADLINE_MS / 20; i++) {
            if (countOf(pane(), needle) >= count)
                return true;
            sleepMs(20);
        }
        ADD_FAILURE() << "pane never showed '" << needle << "':\n" << pane();
        return false;
    }
};

TEST_F(TerminalTest, WarningWaitsForEnterThenKillsAndTheTerminalIsGivenBack)
{
    pid_t w = startWatched();
    startInPane();

    // Keys are read one by one, unseen, while it runs.
    std::string cmd = "stty -a -F " + tty() + " > " + dir + "/mode";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string mode = readFileText(dir + "/mode");
    EXPECT_NE(mode.find(" -icanon"), std::string::npos) << mode;
    EXPECT_NE(mode.find(" -echo "), std::string::npos) << mode;

    ASSERT_EQ(tmux("send-keys C-c"), 0);
    ASSERT_TRUE(paneWaitFor("ctrl-c event"));

    remotePublish(&remote, ACTION, "disconn", false);
    ASSERT_TRUE(paneWaitFor("[ Warning ]"));
    ASSERT_TRUE(paneWaitFor("Zemto Disconnnect!"));
    ASSERT_TRUE(paneWaitFor("[ OK: press Enter ]"));
    sleepMs(300);
    EXPECT_TRUE(watchedAlive(w)) << "ended before the warning was acknowledged";

    ASSERT_EQ(tmux("send-keys Enter"), 0);
    EXPECT_TRUE(watchedWaitGone(w));
    ASSERT_TRUE(paneWaitFor("mqtt: ignore own announcement"));
    EXPECT_EQ(countOf(pane(), "[ Warning ]"), 1);

    ASSERT_EQ(tmux("send-keys q"), 0);  // one key, no Enter
    ASSERT_TRUE(paneWaitFor("status="));
    std::string p = pane();
    EXPECT_NE(p.find("quit key press!"), std::string::npos) << p;
    EXPECT_NE(p.find("status=0 mode=icanon echo "), std::string::npos) << p;
}

TEST_F(TerminalTest, TheTerminalModeIsRestoredWhenASignalEndsTheRun)
{
    startInPane();
    pid_t pid = programPid();
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    ASSERT_TRUE(paneWaitFor("status="));
    std::string p = pane();
    EXPECT_NE(p.find("ctrl-shutdown event"), std::string::npos) << p;
    EXPECT_NE(p.find("status=143 mode=icanon echo "), std::string::npos) << p;
}

TEST_F(TerminalTest, InTheBackgroundItLeavesTheTerminalAloneAndKeepsWorking)
{
    pid_t w = startWatched();
    // With job control on, a background job keeps the terminal as its input
    // but may neither change its mode nor read from it without being stopped.
    // As from an interactive shell: the job-control signals at their
    // default, which stops a background job that touches the terminal.
    std::string inner = "set -m; env --default-signal=SIGTTOU,SIGTTIN -u DISPLAY -u WAYLAND_DISPLAY ZEMTOMQTT_CONFIG=" + dir +
                        "/zemto.ini " ZEMTO_BINARY " TTY0001 " + exe + " & echo $! > " + dir +
                        "/pid; wait $!; echo \"status=$?\"";
    ASSERT_EQ(tmux("new-session -d -x 220 -y 60 " + shellQuote("bash -c " + shellQuote(inner) + "; sleep 600")), 0);
    tmuxStarted = true;
    ASSERT_TRUE(paneWaitFor("mqtt: subscribed (mid: 1): 0"));
    remotePublish(&remote, ACTION, "disconn", false);
    EXPECT_TRUE(watchedWaitGone(w)) << pane();
    ASSERT_TRUE(paneWaitFor("mqtt: ignore own announcement"));
    std::string stat = readFileText("/proc/" + std::to_string(programPid()) + "/stat");
    size_t close = stat.rfind(')');
    ASSERT_NE(close, std::string::npos);
    EXPECT_NE(stat[close + 2], 'T') << "stopped: " << stat;
    // Fields after the name: state ppid pgrp session tty_nr tpgid.
    std::istringstream fields(stat.substr(close + 2));
    std::string st;
    long ppid, pgrp, session, ttyNr, tpgid;
    fields >> st >> ppid >> pgrp >> session >> ttyNr >> tpgid;
    EXPECT_NE(pgrp, tpgid) << "not in the background: " << stat;
    std::string cmd = "stty -a -F " + tty() + " > " + dir + "/mode";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string mode = readFileText(dir + "/mode");
    EXPECT_EQ(mode.find(" -icanon"), std::string::npos) << mode;
    EXPECT_EQ(mode.find(" -echo "), std::string::npos) << mode;
    kill(programPid(), SIGTERM);
    ASSERT_TRUE(paneWaitFor("status=143"));
}

TEST_F(TerminalTest, ATerminalStoppedWithCtrlSDoesNotHoldTheWayOutAndGetsItsModeBack)
{
    startInPane();
    pid_t pid = programPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(tmux("send-keys C-s"), 0);  // output stops: every write to the terminal blocks
    kill(pid, SIGTERM);
    // Its line cannot go out, yet the run ends after a bounded wait.
    bool gone = false;
    for (int i = 0; i < E2E_DEADLINE_MS / 20 && !gone; i++) {
        gone = kill(pid, 0) != 0 && errno == ESRCH;
        if (!gone)
            sleepMs(20);
    }
    EXPECT_TRUE(gone) << "the way out waited for the stopped terminal";
    ASSERT_EQ(tmux("send-keys C-q"), 0);
    ASSERT_TRUE(paneWaitFor("status="));
    std::string p = pane();
    EXPECT_NE(p.find("status=143 mode=icanon echo "), std::string::npos) << p;
}

// A parent that ignores SIGCHLD hands that on: the system then reaps the
// dialog itself and its status cannot be read.  The dialog is still waited
// for, and no second box on the terminal follows it.
TEST_F(TerminalTest, ADialogStartedUnderAnIgnoredChildSignalIsWaitedForOnce)
{
    pid_t w = startWatched();
    boxStandIn(dir);
    std::string inner = "echo $$ > " + dir + "/pid; exec env --ignore-signal=CHLD DISPLAY=:97 PATH=" + dir +
                        ":/usr/bin:/bin ZEMTOMQTT_CONFIG=" + dir + "/zemto.ini " ZEMTO_BINARY " TTY0001 " + exe;
    std::string outer = "stty sane; sh -c " + shellQuote(inner) + "; echo \"status=$?\"; sleep 600";
    ASSERT_EQ(tmux("new-session -d -x 220 -y 60 " + shellQuote(outer)), 0);
    tmuxStarted = true;
    ASSERT_TRUE(paneWaitFor("mqtt: subscribed (mid: 1): 0"));
    std::string ignored = readFileText("/proc/" + std::to_string(programPid()) + "/status");
    ASSERT_NE(ignored.find("SigIgn:"), std::string::npos);
    unsigned long long mask = strtoull(ignored.c_str() + ignored.find("SigIgn:") + 7, NULL, 16);
    ASSERT_TRUE(mask & (1ull << (SIGCHLD - 1))) << "SIGCHLD is not ignored: " << ignored;

    remotePublish(&remote, ACTION, "disconn", false);
    ASSERT_TRUE(boxWaitCalls(dir, 1));
    EXPECT_TRUE(watchedAlive(w)) << "ended before the warning was acknowledged";
    boxDismiss(dir);
    EXPECT_TRUE(watchedWaitGone(w)) << pane();
    ASSERT_TRUE(paneWaitFor("mqtt: ignore own announcement"));
    EXPECT_EQ(countOf(pane(), "[ Warning ]"), 0) << pane();
    EXPECT_EQ(boxCalls(dir), 1);
    ASSERT_EQ(tmux("send-keys q"), 0);
    ASSERT_TRUE(paneWaitFor("status=0"));
}
