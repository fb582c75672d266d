// The password stays in the program: the box helper it starts inherits
// neither the variable that held the password nor the broker connection,
// the program's own environment no longer shows it, and no core dump can
// take it along.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.h"

static const char PASSWORD[] = "Sq3!vt8M";
static const char DEVICE[] = "R61TB55555";
static const char SUBSCRIBED[] = "mqtt: subscribed (mid: 1): 0\r\n";

// A stand-in zenity that writes down what it inherited: its environment and
// its open files (listed by a child, so the listing's own pipe is not among
// them), then waits to be dismissed as the fixture's stand-in does.
static void recordingBoxStandIn(const std::string &dir)
{
    writeFile(dir + "/zenity",
              "#!/bin/bash\n"
              "d=$(dirname \"$0\")\n"
              "tr '\\0' '\\n' < /proc/$$/environ > \"$d/box-environ\"\n"
              "ls -l /proc/$$/fd > \"$d/box-fds.part\"\n"
              "mv \"$d/box-fds.part\" \"$d/box-fds\"\n"
              "echo -- >> \"$d/calls\"\n"
              "while [ ! -e \"$d/dismiss\" ] && [ -d \"$d\" ]; do sleep 0.02; done\n"
              "rm -f \"$d/dismiss\" \"$d/box-fds\"\n",
              0755);
}

static std::string coreLimitLine(pid_t pid)
{
    std::string limits = readFileText("/proc/" + std::to_string(pid) + "/limits");
    size_t at = limits.find("Max core file size");
    return at == std::string::npos ? "" : limits.substr(at, limits.find('\n', at) - at);
}

class SecretsTest : public BrokerTest {
protected:
    SecretsTest() : BrokerTest("secrets", 2, 99, PASSWORD) {}
};

TEST_F(SecretsTest, TheBoxHelperInheritsNeitherThePasswordNorTheConnection)
{
    DefaultRunTurn turn;  // the wrong-arguments case runs on the default device
    struct {
        const char *label;
        std::vector<std::string> args;
        bool wrongArguments;  // the box comes before the settings are read
    } cases[] = {
        {"wrong-arguments box", {}, true},
        {"warning box", {DEVICE, "pask-" + octet + ".exe"}, false},
    };
    recordingBoxStandIn(dir);
    std::map<std::string, std::string> env = boxEnv(dir);
    env["ZEMTOMQTT_HOST"] = broker.address;
    env["ZEMTOMQTT_USER"] = "kobrel";
    env["ZEMTOMQTT_PASSWORD"] = PASSWORD;
    // The program starts with the highest core limit it may have and must
    // lower it itself; with a hard limit of 0 there is nothing to show.
    struct rlimit core;
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
    bool coreLimitShows = core.rlim_max != 0;
    std::vector<std::string> launcher = {
        "prlimit", "--core=" + (core.rlim_max == RLIM_INFINITY ? std::string("unlimited")
                                                               : std::to_string(core.rlim_max)) + ":",
        "--"};

    for (const auto &c : cases) {
        programs.emplace_back();
        Program *p = &programs.back();
        programStartVia(p, launcher, c.args, env, dir + "/out-" + std::to_string(programs.size()) + ".txt");
        if (!c.wrongArguments) {
            programWaitFor(p, SUBSCRIBED);
            remotePublish(&remote, "kobrel/device/R61TB55555/action", "disconn", false);
        }
        std::string fds;
        for (int i = 0; i < E2E_DEADLINE_MS / 20 && fds.empty(); i++) {
            sleepMs(20);
            fds = readFileText(dir + "/box-fds");
        }
        ASSERT_FALSE(fds.empty()) << c.label << ": no box\n" << programOutput(*p);
        std::string boxEnvironment = readFileText(dir + "/box-environ");
        EXPECT_NE(boxEnvironment.find("DISPLAY=:97\n"), std::string::npos) << c.label << ":\n" << boxEnvironment;
        EXPECT_EQ(boxEnvironment.find("ZEMTOMQTT_PASSWORD"), std::string::npos) << c.label << ":\n" << boxEnvironment;
        EXPECT_EQ(boxEnvironment.find(PASSWORD), std::string::npos) << c.label;
        EXPECT_EQ(fds.find("socket:"), std::string::npos) << c.label << ":\n" << fds;
        // Standard input is the test's pipe; no other pipe is ours to pass on.
        EXPECT_EQ(countOf(fds, "pipe:"), 1) << c.label << ":\n" << fds;

        // While the box is open: the program holds the password.
        EXPECT_EQ(readFileText("/proc/" + std::to_string(p->pid) + "/environ").find(PASSWORD),
                  std::string::npos)
            << c.label;
        if (coreLimitShows) {
            std::string limit = coreLimitLine(p->pid);
            EXPECT_NE(limit.find(" 0 "), std::string::npos) << c.label << ": " << limit;
            EXPECT_EQ(limit.find("unlimited"), std::string::npos) << c.label << ": " << limit;
        }

        boxDismiss(dir);
        if (c.wrongArguments)
            programWaitFor(p, SUBSCRIBED);
        quit(p);
    }
}

// What a look through the writable memory of process pid found: how often
// text occurs, and how many bytes it could read (none: it saw nothing).
struct MemorySearch {
    int found = 0;
    size_t bytesRead = 0;
};

static MemorySearch searchMemory(pid_t pid, const std::string &text)
{
    MemorySearch result;
    std::string base = "/proc/" + std::to_string(pid);
    std::string maps = readFileText(base + "/maps");
    FILE *mem = fopen((base + "/mem").c_str(), "rb");
    EXPECT_NE(mem, nullptr) << "cannot read " << base << "/mem";
    if (!mem)
        return result;
    size_t at = 0;
    while (at < maps.size()) {
        size_t end = maps.find('\n', at);
        std::string line = maps.substr(at, end - at);
        at = end == std::string::npos ? maps.size() : end + 1;
        unsigned long lo, hi;
        char perms[5] = "";
        if (sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) != 3 || perms[1] != 'w' ||
            hi - lo > (64ul << 20))
            continue;
        std::string block(hi - lo, '\0');
        if (fseeko(mem, (off_t)lo, SEEK_SET) != 0 || fread(&block[0], 1, block.size(), mem) != block.size())
            continue;  // e.g. a guard page
        result.bytesRead += block.size();
        for (size_t i = block.find(text); i != std::string::npos; i = block.find(text, i + 1))
            result.found++;
    }
    fclose(mem);
    return result;
}

TEST_F(SecretsTest, TheSettingsFilesTextIsNotLeftInMemory)
{
    // The client library keeps the password itself, for every reconnection;
    // the line of the file that held it must be gone once it is read.
    Program *p = start({DEVICE, exe});
    programWaitFor(p, SUBSCRIBED);
    MemorySearch fileLine = searchMemory(p->pid, std::string("password = ") + PASSWORD);
    ASSERT_GT(fileLine.bytesRead, 0u) << "none of the program's memory could be read";
    EXPECT_EQ(fileLine.found, 0);
    EXPECT_EQ(searchMemory(p->pid, "user = kobrel\n").found, 0);
    // The look finds what is there: the library's own copy of the password.
    EXPECT_GE(searchMemory(p->pid, PASSWORD).found, 1);
    quit(p);
}
