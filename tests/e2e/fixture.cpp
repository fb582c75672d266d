#include "fixture.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

void BrokerTest::SetUp()
{
    // SIGQUIT's default action would leave core files behind.  The hard
    // limit stays, so that a test may give the program a limit to lower.
    struct rlimit core;
    if (getrlimit(RLIMIT_CORE, &core) == 0) {
        core.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &core);
    }
    dir = makeTempDir(tag_);
    configureBroker();
    brokerStart(&broker, dir, firstOctet_, lastOctet_, "kobrel", password_);
    ASSERT_GT(broker.pid, 0);
    octet = broker.address.substr(broker.address.rfind('.') + 1);
    // Process names are machine-wide and the program kills by name: one of
    // this test's own, since other tests run beside it.
    exe = "pask-" + octet + ".exe";
    settingsPath = dir + "/zemto.ini";
    writeSettings(broker.address, password_);
    remoteConnect(&remote, broker, "remote-side-" + octet);
}

void BrokerTest::TearDown()
{
    // A box still open would hold its program, and the stand-in would wait.
    if (!dir.empty() && access((dir + "/zenity").c_str(), F_OK) == 0)
        boxDismiss(dir);
    for (Program &p : programs) {
        programKill(&p);
        EXPECT_EQ(programOutput(p).find(password_), std::string::npos)
            << "password in the output of " << p.outputPath;
    }
    for (pid_t pid : watched)
        watchedKill(pid);
    remoteDisconnect(&remote);
    brokerThaw(&broker);
    std::string log = brokerLog();
    brokerStop(&broker);
    // The programs' lock files (empty, left by design), by the identifiers
    // the broker saw; this test's identifiers are its own.
    static const std::regex client(" as ([0-9A-Za-z]{1,23}) \\(");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), client); it != std::sregex_iterator(); ++it)
        unlink(instanceLockPath((*it)[1]).c_str());
    brokerRemoveFiles(&broker);
    if (dir.empty())
        return;
    if (!HasFailure())
        removeTree(dir);
    else
        fprintf(stderr, "kept %s for a look; broker log (end):\n%s\n", dir.c_str(),
                log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
}

void BrokerTest::writeSettings(const std::string &host, const std::string &password)
{
    writeFile(settingsPath, "[broker]\nhost = " + host + "\nuser = kobrel\npassword = " + password + "\n",
              0600);
}

std::map<std::string, std::string> BrokerTest::settingsEnv() const
{
    return {{"ZEMTOMQTT_CONFIG", settingsPath}};
}

std::string BrokerTest::brokerLog() const
{
    return readFileText(dir + "/mosquitto.log");
}

Program *BrokerTest::start(const std::vector<std::string> &args, std::map<std::string, std::string> env)
{
    if (env.empty())
        env = settingsEnv();
    programs.emplace_back();
    Program *p = &programs.back();
    p->binary = binary;
    programStart(p, args, env, dir + "/out-" + std::to_string(programs.size()) + ".txt");
    return p;
}

pid_t BrokerTest::startWatched(const std::string &name)
{
    pid_t pid = watchedStart(dir, name.empty() ? exe : name);
    watched.push_back(pid);
    return pid;
}

void BrokerTest::quit(Program *p, int expectedStatus)
{
    programType(p, "Q");
    ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
    ASSERT_TRUE(WIFEXITED(p->status)) << p->status;
    EXPECT_EQ(WEXITSTATUS(p->status), expectedStatus);
    std::string text = programText(*p);
    const std::string ending = "quit key press!\nexit\n";
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), ending.size())), ending);
}

std::string instanceLockPath(const std::string &clientId)
{
    struct stat st;
    bool runLock = lstat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
                   (st.st_mode & 01002) == 01002;
    return std::string(runLock ? "/run/lock" : "/tmp") + "/ZemtoMqtt-" + clientId + ".lock";
}

std::string disconnectLines(const std::string &device)
{
    return "disconnZemto!\n"
           "mqtt: publish kobrel/device/" + device + "/action (7)disconn\r\n"
           "mqtt: publish kobrel/device/" + device + "/link (5)false\r\n";
}

void boxStandIn(const std::string &dir)
{
    writeFile(dir + "/zenity",
              "#!/bin/sh\n"
              "d=$(dirname \"$0\")\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$d/calls\"\n"
              "echo -- >> \"$d/calls\"\n"
              // Also ends once the test's folder is gone.
              "while [ ! -e \"$d/dismiss\" ] && [ -d \"$d\" ]; do sleep 0.02; done\n"
              "rm -f \"$d/dismiss\"\n"
              "exit $(cat \"$d/exit-status\" 2>/dev/null || echo 0)\n",
              0755);
}

std::map<std::string, std::string> boxEnv(const std::string &dir)
{
    // Any display will do: the stand-in never opens it.
    return {{"DISPLAY", ":97"}, {"PATH", dir + ":/usr/bin:/bin"}};
}

int boxCalls(const std::string &dir)
{
    return countOf(readFileText(dir + "/calls"), "--\n");
}

bool boxWaitCalls(const std::string &dir, int n)
{
    for (int i = 0; i < E2E_DEADLINE_MS / 20; i++) {
        if (boxCalls(dir) >= n)
            return true;
        sleepMs(20);
    }
    return false;
}

void boxDismiss(const std::string &dir)
{
    writeFile(dir + "/dismiss", "", 0644);
}
