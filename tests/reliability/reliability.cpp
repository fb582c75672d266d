#include "reliability.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>

const char RELIABILITY_PASSWORD[] = "Rq4!zX7p";
const char SUBSCRIBED_LINE[] = "mqtt: subscribed (mid: 1): 0\r\n";

long long monotonicMs(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long residentKiB(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

std::string disconnectLines(const std::string &device)
{
    return "disconnZemto!\n"
           "mqtt: publish kobrel/device/" + device + "/action (7)disconn\r\n"
           "mqtt: publish kobrel/device/" + device + "/link (5)false\r\n";
}

void ReliabilityTest::SetUp()
{
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    dir = makeTempDir("rel");
    configureBroker();
    brokerStart(&broker, dir, RELIABILITY_FIRST_OCTET, RELIABILITY_LAST_OCTET, "kobrel",
                RELIABILITY_PASSWORD);
    ASSERT_GT(broker.pid, 0);
    octet = broker.address.substr(broker.address.rfind('.') + 1);
    // Process names are machine-wide and the program kills by name: one of
    // this test's own, since other tests run beside it.
    exe = "pask-r" + octet + ".exe";
    settingsPath = dir + "/zemto.ini";
    writeSettings(broker.address, RELIABILITY_PASSWORD);
    remoteConnect(&remote, broker, "remote-side-" + octet);
}

void ReliabilityTest::TearDown()
{
    for (Program &p : programs) {
        programKill(&p);
        EXPECT_EQ(programOutput(p).find(RELIABILITY_PASSWORD), std::string::npos)
            << "password in the output of " << p.outputPath;
    }
    for (pid_t pid : watched)
        watchedKill(pid);
    remoteDisconnect(&remote);
    brokerThaw(&broker);
    std::string brokerLog = readFileText(dir + "/mosquitto.log");
    brokerStop(&broker);
    if (!HasFailure())
        removeTree(dir);
    else
        fprintf(stderr, "kept %s for a look; broker log (end):\n%s\n", dir.c_str(),
                brokerLog.substr(brokerLog.size() > 4000 ? brokerLog.size() - 4000 : 0).c_str());
}

std::string ReliabilityTest::device(int n) const
{
    // At most 15 characters: R61 + three digits of the octet + up to 9 more.
    return "R61" + octet + "D" + std::to_string(n);
}

std::string ReliabilityTest::topic(const std::string &subTopic, int n) const
{
    return "kobrel/device/" + device(n) + "/" + subTopic;
}

void ReliabilityTest::writeSettings(const std::string &host, const std::string &password)
{
    writeFile(settingsPath, "[broker]\nhost = " + host + "\nuser = kobrel\npassword = " + password + "\n",
              0600);
}

std::map<std::string, std::string> ReliabilityTest::settingsEnv() const
{
    return {{"ZEMTOMQTT_CONFIG", settingsPath}};
}

Program *ReliabilityTest::start(const std::vector<std::string> &args,
                                std::map<std::string, std::string> env)
{
    if (env.empty())
        env = settingsEnv();
    programs.emplace_back();
    Program *p = &programs.back();
    programStart(p, args, env, dir + "/out-" + std::to_string(programs.size()) + ".txt");
    return p;
}

Program *ReliabilityTest::startConnected(int n)
{
    Program *p = start({device(n), exe});
    programWaitFor(p, SUBSCRIBED_LINE);
    return p;
}

pid_t ReliabilityTest::startWatched(const std::string &name)
{
    pid_t pid = watchedStart(dir, name.empty() ? exe : name);
    watched.push_back(pid);
    return pid;
}

void ReliabilityTest::drain(Program *p, const std::string &tag, int n)
{
    remotePublish(&remote, topic("note", n), tag, false);
    programWaitFor(p, "mqtt: message " + topic("note", n) + " = " + tag + "\n");
}

void ReliabilityTest::linkUp(Program *p, int n)
{
    remotePublish(&remote, topic("link", n), "true", false);
    programWaitFor(p, "mqtt: link = true (retain=0)\n");
}

void ReliabilityTest::quit(Program *p, int expectedStatus)
{
    programType(p, "Q");
    ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
    ASSERT_TRUE(WIFEXITED(p->status)) << p->status;
    EXPECT_EQ(WEXITSTATUS(p->status), expectedStatus);
    std::string text = programText(*p);
    const std::string ending = "quit key press!\nexit\n";
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), ending.size())), ending);
}
