// Where the real program looks for its settings file on Linux: beside the
// binary, in the user's configuration folder, in /etc/zemtomqtt.  The
// system folder is made in a private mount namespace, over an overlay of
// /etc that goes with the namespace, so the real /etc is never written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "fixture.h"

static const char PASSWORD[] = "Pl4c#sEt";
static const char DEVICE[] = "R61PLACES";
static const char SYSTEM_FILE[] = "/etc/zemtomqtt/ZemtoMqtt.ini";

class SettingsPlacesTest : public BrokerTest {
protected:
    SettingsPlacesTest() : BrokerTest("places", 2, 99, PASSWORD) {}

    std::string bin, home, xdg;
    bool namespaces = false;

    void SetUp() override
    {
        BrokerTest::SetUp();
        if (HasFatalFailure())
            return;
        // A binary of its own, so that nothing beside the build's counts.
        bin = dir + "/bin";
        home = dir + "/home";
        xdg = dir + "/xdg";
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        binary = bin + "/ZemtoMqtt";
        writeFile(binary, readFileText(ZEMTO_BINARY), 0755);
        namespaces = geteuid() == 0 &&
                     system("unshare --mount --propagation private -- true >/dev/null 2>&1") == 0;
    }

    // Starts the program in a mount namespace of its own where
    // /etc/zemtomqtt holds systemText (mode systemMode) or, when it is
    // empty, does not exist.
    Program *startWithSystemFile(const std::string &systemText, int systemMode,
                                 const std::map<std::string, std::string> &env)
    {
        std::string upper = dir + "/etc-overlay";
        mkdir(upper.c_str(), 0700);
        std::string source = dir + "/system.ini";
        writeFile(source, systemText, 0644);
        char mode[8];
        snprintf(mode, sizeof mode, "%o", systemMode);
        std::string script =
            "mount -t tmpfs tmpfs \"$1\" && mkdir \"$1/u\" \"$1/w\" && "
            "mount -t overlay overlay -o \"lowerdir=/etc,upperdir=$1/u,workdir=$1/w\" /etc && "
            "rm -rf /etc/zemtomqtt && "
            "if [ -n \"$4\" ]; then mkdir -m 755 /etc/zemtomqtt && cp \"$2\" " +
            std::string(SYSTEM_FILE) + " && chmod \"$3\" " + SYSTEM_FILE +
            "; fi && shift 4 && exec \"$@\"";
        programs.emplace_back();
        Program *p = &programs.back();
        p->binary = binary;
        programStartVia(p,
                        {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c", script,
                         "sh", upper, source, mode, systemText.empty() ? "" : "yes"},
                        {DEVICE, exe}, env, dir + "/out-" + std::to_string(programs.size()) + ".txt");
        return p;
    }
};

TEST_F(SettingsPlacesTest, TheFirstPlaceThatHoldsAFileIsReadAndTheLineSaysWhich)
{
    // A file that the run is meant to read names the broker; any other
    // holds a line that would end the run with a settings error.
    const std::string use = "[broker]\nhost = " + broker.address + "\n";
    const std::string notMe = "[broker]\nhost = " + broker.address + "\nnot this file\n";
    const std::string beside = bin + "/ZemtoMqtt.ini", inXdg = xdg + "/zemtomqtt/ZemtoMqtt.ini",
                      inHome = home + "/.config/zemtomqtt/ZemtoMqtt.ini", named = dir + "/named.ini";
    enum Where { NONE, BESIDE, XDG, HOME, SYSTEM, NAMED };
    struct {
        const char *label;
        std::vector<Where> files;  // those that exist
        std::map<std::string, std::string> env;
        Where read;
        std::string line;  // without the time stamp
    } cases[] = {
        {"only beside the binary", {BESIDE}, {}, BESIDE, "settings file: " + beside},
        {"only in XDG_CONFIG_HOME", {XDG, HOME}, {{"XDG_CONFIG_HOME", xdg}, {"HOME", home}}, XDG,
         "settings file: " + inXdg},
        {"XDG_CONFIG_HOME unset: ~/.config", {HOME}, {{"HOME", home}}, HOME, "settings file: " + inHome},
        {"XDG_CONFIG_HOME relative: ~/.config", {HOME}, {{"XDG_CONFIG_HOME", "xdg"}, {"HOME", home}}, HOME,
         "settings file: " + inHome},
        {"only in /etc", {SYSTEM}, {{"HOME", home}}, SYSTEM, "settings file: " + std::string(SYSTEM_FILE)},
        {"all three: beside first", {BESIDE, XDG, SYSTEM}, {{"XDG_CONFIG_HOME", xdg}}, BESIDE,
         "settings file: " + beside},
        {"user's before /etc", {HOME, SYSTEM}, {{"HOME", home}}, HOME, "settings file: " + inHome},
        {"ZEMTOMQTT_CONFIG over all", {BESIDE, HOME, SYSTEM, NAMED}, {{"HOME", home}, {"ZEMTOMQTT_CONFIG", named}},
         NAMED, "settings file: " + named + " (named by ZEMTOMQTT_CONFIG)"},
        {"none", {}, {{"HOME", home}}, NONE,
         "settings file: none (looked for " + beside + ", " + inHome + ", " + SYSTEM_FILE + ")"},
    };
    int skipped = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        bool system = false;
        for (Where w : c.files)
            system = system || w == SYSTEM;
        // Without a namespace the real /etc/zemtomqtt counts: only where
        // there is none may the cases without one run.
        if (!namespaces && (system || access("/etc/zemtomqtt", F_OK) == 0)) {
            skipped++;
            continue;
        }
        removeTree(bin + "/ZemtoMqtt.ini");
        removeTree(xdg);
        removeTree(home);
        removeTree(named);
        std::map<Where, std::string> paths = {{BESIDE, beside}, {XDG, inXdg}, {HOME, inHome}, {NAMED, named}};
        for (Where w : c.files) {
            if (w == SYSTEM)
                continue;
            std::string path = paths[w];
            ASSERT_EQ(runCommand({"mkdir", "-p", path.substr(0, path.rfind('/'))}), 0);
            writeFile(path, w == c.read ? use : notMe, 0644);
        }
        Program *p = namespaces ? startWithSystemFile(system ? (c.read == SYSTEM ? use : notMe) : "", 0644, c.env)
                                : start({DEVICE, exe}, c.env.empty() ? std::map<std::string, std::string>{{"LANG", "C"}}
                                                                     : c.env);
        std::string head = std::string("ZemtoMqtt ") + DEVICE + " " + exe + "\nmqttTopic: kobrel/device/" + DEVICE +
                           "/+\n" + c.line + "\n";
        if (c.read == NONE) {
            ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
            EXPECT_TRUE(WIFEXITED(p->status) && WEXITSTATUS(p->status) == 2) << p->status;
            EXPECT_EQ(programText(*p), head + "settings: no broker host configured: set host in section [broker] of "
                                              "ZemtoMqtt.ini or the environment variable ZEMTOMQTT_HOST\n");
            continue;
        }
        // No password in any of them: the broker refuses the login, which
        // shows that the file's broker was the one tried.
        ASSERT_TRUE(programWaitFor(p, "mqtt: connect, rc=5\n")) << programOutput(*p);
        EXPECT_EQ(programText(*p).rfind(head + "Mqtt connect ... Press Q/q to quit\n", 0), 0u) << programText(*p);
        quit(p, 5);
    }
    if (skipped)
        GTEST_SKIP() << skipped << " cases with /etc/zemtomqtt need a private mount namespace (root)";
}

// A file for every user of the PC cannot keep a password: the rule for any
// settings file holds for the system's as well.
TEST_F(SettingsPlacesTest, ASystemFileWithAPasswordReadableByAllIsRefused)
{
    if (!namespaces)
        GTEST_SKIP() << "/etc/zemtomqtt needs a private mount namespace (root)";
    Program *p = startWithSystemFile(
        "[broker]\nhost = " + broker.address + "\npassword = " + std::string(PASSWORD) + "\n", 0644, {});
    ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
    EXPECT_TRUE(WIFEXITED(p->status) && WEXITSTATUS(p->status) == 2) << p->status;
    std::string text = programText(*p);
    EXPECT_NE(text.find("settings file: " + std::string(SYSTEM_FILE) + "\nsettings: " + SYSTEM_FILE +
                        " holds the broker password but other users may read it"),
              std::string::npos)
        << text;
    EXPECT_EQ(countOf(brokerLog(), std::string(" as ") + DEVICE), 0);
}
