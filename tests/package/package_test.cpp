// The Debian package as a PC gets it: what it holds, the program unpacked
// from it against a real broker, started the way its systemd unit starts
// it, and the unit as systemd-analyze sees it.  ZEMTO_DEB names the package
// (scripts/test's package stage makes it with scripts/package).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "run/exit_status.h"

static const char PASSWORD[] = "Pk9#dEbU";
static const char DEVICE[] = "R61DEB0001";
static const char SUBSCRIBED[] = "mqtt: subscribed (mid: 1): 0\r\n";
static const char UNIT[] = "/usr/lib/systemd/user/zemtomqtt@.service";

static std::string debPath()
{
    const char *deb = getenv("ZEMTO_DEB");
    return deb ? deb : "";
}

// A command's standard output and its exit status.
static std::string commandOutput(const std::string &command, int *status)
{
    std::string out;
    FILE *f = popen(command.c_str(), "r");
    if (!f) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    int raw = pclose(f);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

// The value of the unit's first line that starts with key=.
static std::string unitValue(const std::string &unit, const std::string &key)
{
    std::istringstream lines(unit);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return "";
}

class PackageTest : public BrokerTest {
protected:
    PackageTest() : BrokerTest("pkg", 2, 99, PASSWORD) {}

    std::string root, home;

    void SetUp() override
    {
        if (debPath().empty())
            GTEST_SKIP() << "ZEMTO_DEB names no package (scripts/package makes one)";
        BrokerTest::SetUp();
        if (HasFatalFailure())
            return;
        root = dir + "/root";
        home = dir + "/home";
        ASSERT_EQ(runCommand({"dpkg-deb", "-x", debPath(), root}), 0);
    }

    // The unit's command line as systemd hands it to the system for the
    // instance: its specifiers and dollars undone, with the program's
    // path inside the unpacked tree.
    std::string commandFor(const std::string &instance)
    {
        std::string exec = unitValue(readFileText(root + UNIT), "ExecStart");
        std::string command;
        for (size_t i = 0; i < exec.size(); i++) {
            if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                command += '%';
                i++;
            } else if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == 'i') {
                command += instance;
                i++;
            } else if (exec[i] == '$' && i + 1 < exec.size() && exec[i + 1] == '$') {
                command += '$';
                i++;
            } else {
                command += exec[i];
            }
        }
        const std::string binary = "/usr/bin/ZemtoMqtt";
        size_t at = command.find(" " + binary + " ");
        EXPECT_NE(at, std::string::npos) << exec;
        if (at != std::string::npos)
            command.replace(at + 1, binary.size(), root + binary);
        return command;
    }

    // Started as the unit starts it, in a session with this home.
    Program *startAsTheUnit(const std::string &instance)
    {
        programs.emplace_back();
        Program *p = &programs.back();
        // The launcher's shell runs the unit's words; the binary that the
        // harness adds after them is only its $0.
        p->binary = root + "/usr/bin/ZemtoMqtt";
        programStartVia(p, {"sh", "-c", "exec " + commandFor(instance)}, {}, {{"HOME", home}},
                        dir + "/unit-out-" + std::to_string(programs.size()) + ".txt");
        return p;
    }
};

TEST_F(PackageTest, HoldsTheProgramItsGuideAnExampleAndTheUserUnit)
{
    int status;
    std::string listing = commandOutput("dpkg-deb -c '" + debPath() + "'", &status);
    ASSERT_EQ(status, 0) << listing;
    std::map<std::string, std::string> files;  // path: mode
    std::istringstream lines(listing);
    std::string mode, owner, size, date, time, path;
    while (lines >> mode >> owner >> size >> date >> time >> path) {
        EXPECT_EQ(owner, "root/root") << path;
        if (mode[0] != 'd')
            files[path] = mode;
    }
    std::map<std::string, std::string> expected = {
        {"./usr/bin/ZemtoMqtt", "-rwxr-xr-x"},
        {"./usr/share/doc/zemtomqtt/README.md", "-rw-r--r--"},
        {"./usr/share/doc/zemtomqtt/ZemtoMqtt.ini.example", "-rw-r--r--"},
        {std::string(".") + UNIT, "-rw-r--r--"},
    };
    EXPECT_EQ(files, expected) << listing;

    std::string fields = commandOutput("dpkg-deb -f '" + debPath() + "' Package Depends", &status);
    ASSERT_EQ(status, 0) << fields;
    EXPECT_NE(fields.find("Package: zemtomqtt\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("libmosquitto1"), std::string::npos) << fields;
    // Stripped: a PC has no use for the debugging sections.
    std::string sections = commandOutput("objdump -h '" + root + "/usr/bin/ZemtoMqtt'", &status);
    EXPECT_EQ(sections.find(".debug_info"), std::string::npos);
}

// The settings file in the user's configuration folder, with the password,
// private: what the unit relies on.
TEST_F(PackageTest, TheUnpackedProgramStartedAsTheUnitDoesActsOnARemoteDisconn)
{
    ASSERT_EQ(runCommand({"mkdir", "-p", home + "/.config/zemtomqtt"}), 0);
    std::string settings = home + "/.config/zemtomqtt/ZemtoMqtt.ini";
    writeFile(settings, "[broker]\nhost = " + broker.address + "\npassword = " + PASSWORD + "\n", 0600);
    pid_t watchedPid = startWatched();
    Program *p = startAsTheUnit(std::string(DEVICE) + ":" + exe);
    ASSERT_TRUE(programWaitFor(p, SUBSCRIBED)) << programOutput(*p);
    EXPECT_EQ(programText(*p).rfind(std::string("ZemtoMqtt ") + DEVICE + " " + exe + "\nmqttTopic: kobrel/device/" +
                                        DEVICE + "/+\nsettings file: " + settings + "\n",
                                    0),
              0u)
        << programText(*p);

    remotePublish(&remote, "kobrel/device/" + std::string(DEVICE) + "/action", "disconn", false);
    EXPECT_TRUE(watchedWaitGone(watchedPid)) << programOutput(*p);
    EXPECT_TRUE(programWaitFor(p, "mqtt: link = false (retain=0)\n")) << programOutput(*p);
    EXPECT_NE(programText(*p).find(disconnectLines(DEVICE)), std::string::npos) << programText(*p);
    quit(p);
}

// Without the colon nothing can be cut: a settings error, which the unit
// does not retry.
TEST_F(PackageTest, AnInstanceNameWithoutDeviceAndProgramIsASettingsError)
{
    Program *p = startAsTheUnit("pask.exe");
    ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
    EXPECT_TRUE(WIFEXITED(p->status) && WEXITSTATUS(p->status) == EXIT_SETTINGS) << p->status;
    EXPECT_NE(programOutput(*p).find("the instance name must be DEVICE:EXE"), std::string::npos)
        << programOutput(*p);
}

TEST_F(PackageTest, TheUnitPassesSystemdAnalyzeAndRestartsOnlyWhereItHelps)
{
    int status;
    std::string verdict =
        commandOutput("systemd-analyze verify '" + root + UNIT + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << verdict;
    EXPECT_EQ(verdict, "");
    // systemd-analyze checks that the ExecStart's program, the shell, is
    // there; the program it starts is checked here, in the unpacked tree.
    struct stat st;
    ASSERT_EQ(stat((root + "/usr/bin/ZemtoMqtt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0111);

    std::string unit = readFileText(root + UNIT);
    EXPECT_EQ(unitValue(unit, "Restart"), "on-failure");
    std::set<std::string> prevented;
    std::istringstream words(unitValue(unit, "RestartPreventExitStatus"));
    for (std::string w; words >> w;)
        prevented.insert(w);
    EXPECT_EQ(prevented,
              (std::set<std::string>{std::to_string(EXIT_SETTINGS), std::to_string(EXIT_ALREADY_RUNNING)}));
    // The password never on its command line nor in its environment.
    EXPECT_EQ(unit.find("Environment"), std::string::npos);
    EXPECT_EQ(unit.find("ZEMTOMQTT_PASSWORD"), std::string::npos);
    EXPECT_EQ(unitValue(unit, "WantedBy"), "default.target");
}
