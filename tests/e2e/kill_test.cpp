// The kill walk against real processes of two users: the program runs as
// user nobody, the test as root.  An instance it may not end is reported and
// does not shield the others; a process of another user that only claims the
// name through argv[0] is neither found nor killed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "fixture.h"

static const char PASSWORD[] = "Kw4!pz9R";
static const char DEVICE[] = "R61TB55555";
static const std::string ACTION = "kobrel/device/R61TB55555/action";
static const std::string LINK = "kobrel/device/R61TB55555/link";
static const std::string NOTE = "kobrel/device/R61TB55555/note";
static const char SUBSCRIBED[] = "mqtt: subscribed (mid: 1): 0\r\n";
static const int NOBODY = 65534;
static const int EXIT_KILL_REFUSED = 80;

extern char **environ;

static const std::vector<std::string> AS_NOBODY = {
    "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
// Nobody who may look at every process (read its executable) but not end
// another user's: the case of an instance the kill walk finds and may not end.
static const std::vector<std::string> AS_NOBODY_WHO_MAY_LOOK = {
    "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
    "--inh-caps=+sys_ptrace", "--ambient-caps=+sys_ptrace", "--"};

static std::string readLink(const std::string &path)
{
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0)
        return "";
    target[n] = 0;
    return target;
}

// Runs the executable at path as a long sleeper with argv[0] set to argv0,
// through launcher (empty: as this test's user).  Returns once the process
// runs that executable.
static pid_t startNamed(const std::vector<std::string> &launcher, const std::string &path,
                        const std::string &argv0)
{
    std::vector<std::string> args(launcher);
    args.insert(args.end(), {"bash", "-c", "exec -a \"$0\" \"$1\" 600", argv0, path});
    std::vector<char *> av;
    for (auto &a : args)
        av.push_back((char *)a.c_str());
    av.push_back(NULL);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, av[0], &fa, NULL, av.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << path;
        return -1;
    }
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    for (int i = 0; i < E2E_DEADLINE_MS / 5 && readLink(link) != path; i++)
        sleepMs(5);
    EXPECT_EQ(readLink(link), path) << "not started: " << path;
    return pid;
}

static void copyFile(const std::string &from, const std::string &to, int mode)
{
    {
        std::ifstream src(from, std::ios::binary);
        std::ofstream dst(to, std::ios::binary);
        dst << src.rdbuf();
    }
    chmod(to.c_str(), (mode_t)mode);
}

class KillTest : public BrokerTest {
protected:
    KillTest() : BrokerTest("kill", 2, 99, PASSWORD) {}

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: processes of two users";
        BrokerTest::SetUp();
        // The program runs as nobody and must read its settings.
        ASSERT_EQ(chown(settingsPath.c_str(), NOBODY, NOBODY), 0);
    }

    Program *startAs(const std::vector<std::string> &launcher)
    {
        programs.emplace_back();
        Program *p = &programs.back();
        programStartVia(p, launcher, {DEVICE, exe}, settingsEnv(),
                        dir + "/out-" + std::to_string(programs.size()) + ".txt");
        programWaitFor(p, SUBSCRIBED);
        return p;
    }

    pid_t startWatchedAs(const std::vector<std::string> &launcher, const std::string &path,
                         const std::string &argv0)
    {
        pid_t pid = startNamed(launcher, path, argv0);
        watched.push_back(pid);
        return pid;
    }

    void drain(Program *p, const std::string &tag)
    {
        remotePublish(&remote, NOTE, tag, false);
        programWaitFor(p, "mqtt: message " + NOTE + " = " + tag + "\n");
    }
};

TEST_F(KillTest, AnInstanceThatMayNotBeEndedIsReportedAndTheOthersAreEnded)
{
    std::string path = dir + "/" + exe;
    copyFile("/bin/sleep", path, 0755);
    struct {
        const char *label;
        bool brokerGoneAtTheEnd;  // the last network step fails
    } cases[] = {
        {"connection up at the end", false},
        {"connection lost at the end", true},
    };
    for (const auto &c : cases) {
        // Listed first (the lower id): root's instance, which nobody may not end.
        pid_t roots = startWatchedAs({}, path, path);
        pid_t own = startWatchedAs(AS_NOBODY, path, path);
        pid_t ownToo = startWatchedAs(AS_NOBODY, path, path);
        ASSERT_LT(roots, own) << "ids wrapped between the starts";
        Program *p = startAs(AS_NOBODY_WHO_MAY_LOOK);

        remotePublish(&remote, ACTION, "disconn", false);
        EXPECT_TRUE(watchedWaitGone(own)) << c.label;
        EXPECT_TRUE(watchedWaitGone(ownToo)) << c.label;
        programWaitFor(p, "killProcess: cannot end " + exe + " (pid " + std::to_string(roots) + ")\n");
        drain(p, "after-kill");
        EXPECT_TRUE(watchedAlive(roots)) << c.label;
        std::string text = programText(*p);
        EXPECT_EQ(countOf(text, "killProcess: cannot end "), 1) << c.label << ":\n" << text;
        // The line comes after the box, where the kill is.
        EXPECT_NE(text.find(disconnectLines(DEVICE) + "killProcess: cannot end " + exe), std::string::npos)
            << c.label << ":\n" << text;
        if (c.brokerGoneAtTheEnd) {
            remoteDisconnect(&remote);
            brokerStop(&broker);
            programWaitFor(p, "connection error!\n", 2);
        }
        // The run goes on as before, and its end tells of the instance left,
        // whatever the last network step said.
        quit(p, EXIT_KILL_REFUSED);
        watchedKill(roots);
        if (c.brokerGoneAtTheEnd) {
            brokerRestart(&broker);
            remoteConnect(&remote, broker, "remote-side-again-" + octet);
        }
    }
}

// Each case: one process running the same executable, with argv[0] set to
// the watched name, and link "true": the watchdog must find it exactly when
// it is our own user's.
TEST_F(KillTest, ArgvZeroNamesOnlyOurOwnUsersProcesses)
{
    // Execute-only: a process started from it cannot be inspected by anyone
    // but root, its own user included, and only argv[0] tells its name.
    std::string hidden = dir + "/hidden-" + octet;
    copyFile("/bin/sleep", hidden, 0111);
    struct {
        const char *label;
        std::vector<std::string> owner;
        bool found;
    } cases[] = {
        {"another user's process claiming the name", {}, false},
        {"our own process whose executable cannot be read", AS_NOBODY, true},
    };
    for (const auto &c : cases) {
        pid_t decoy = startWatchedAs(c.owner, hidden, exe);
        Program *p = startAs(AS_NOBODY);
        remotePublish(&remote, LINK, "true", false);
        programWaitFor(p, "mqtt: link = true (retain=0)\n");
        if (c.found) {
            drain(p, "link-up");
            EXPECT_TRUE(programRunning(p)) << c.label << ":\n" << programText(*p);
            remotePublish(&remote, LINK, "false", false);
            programWaitFor(p, "mqtt: link = false (retain=0)\n");
            remotePublish(&remote, ACTION, "disconn", false);
            EXPECT_TRUE(watchedWaitGone(decoy)) << c.label;
            drain(p, "after-kill");
            quit(p);
        } else {
            // Not found: the watchdog ends the run at once, and the kill
            // leaves the process alone.
            ASSERT_TRUE(programWaitExit(p)) << c.label << ":\n" << programOutput(*p);
            EXPECT_TRUE(WIFEXITED(p->status) && WEXITSTATUS(p->status) == 0) << c.label << ": " << p->status;
            EXPECT_NE(programText(*p).find("linkConnected but not findProcess\n"), std::string::npos)
                << c.label;
            EXPECT_TRUE(watchedAlive(decoy)) << c.label;
        }
        std::string text = programText(*p);
        EXPECT_EQ(countOf(text, "disconnZemto!\n"), 1) << c.label << ":\n" << text;
        EXPECT_EQ(countOf(text, "killProcess: cannot end"), 0) << c.label << ":\n" << text;
        watchedKill(decoy);
    }
}
