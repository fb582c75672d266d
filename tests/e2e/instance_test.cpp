// One instance per device and watched program on a PC, and the client
// identifier that goes with it: the real program, a real broker.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "fixture.h"

static const char PASSWORD[] = "Lk3#vQ9w";
static const char SUBSCRIBED[] = "mqtt: subscribed (mid: 1): 0\r\n";

class InstanceTest : public BrokerTest {
protected:
    InstanceTest() : BrokerTest("inst", 2, 99, PASSWORD) {}

    std::string device() const { return "R61I" + octet; }

    // The identifiers the broker saw for this test's device, in order.
    std::vector<std::string> clientIds() const
    {
        std::vector<std::string> ids;
        std::string log = brokerLog();
        std::regex line(" as (" + device() + "[0-9A-Za-z]*) \\(p2, c1, k30, u'kobrel'\\)");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
             ++it)
            ids.push_back((*it)[1]);
        return ids;
    }

};

TEST_F(InstanceTest, TheIdentifierStaysFromRunToRunAndDiffersPerWatchedProgram)
{
    for (const std::string &name : {exe, exe, "other-" + exe}) {
        Program *p = start({device(), name});
        programWaitFor(p, SUBSCRIBED);
        quit(p);
    }
    std::vector<std::string> ids = clientIds();
    ASSERT_EQ(ids.size(), 3u) << brokerLog();
    for (const std::string &id : ids) {
        EXPECT_LE(id.size(), 23u) << id;
        EXPECT_EQ(id.size(), device().size() + 11) << id;
    }
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_NE(ids[0], ids[2]);
}

TEST_F(InstanceTest, ASecondInstanceIsRefusedWhoeverStartsIt)
{
    struct {
        const char *label;
        std::vector<std::string> launcher;  // for the second instance
        bool needsRoot;
    } cases[] = {
        {"same user", {}, false},
        // The lock file is the first one's; this user may only read it.
        {"another user", {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"}, true},
    };
    // A settings file the other user may read as its own.
    std::string ownSettings = dir + "/nobody.ini";
    writeFile(ownSettings, readFileText(settingsPath), 0600);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(ownSettings.c_str(), 65534, 65534), 0);
    }

    Program *first = start({device(), exe});
    programWaitFor(first, SUBSCRIBED);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needsRoot && geteuid() != 0) {
            std::cout << "[ skipped  ] " << c.label << ": starting as another user needs root\n";
            continue;
        }
        programs.emplace_back();
        Program *second = &programs.back();
        programStartVia(second, c.launcher, {device(), exe},
                        {{"ZEMTOMQTT_CONFIG", c.launcher.empty() ? settingsPath : ownSettings}},
                        dir + "/second-" + std::to_string(&c - cases) + ".txt");
        ASSERT_TRUE(programWaitExit(second)) << programOutput(*second);
        EXPECT_TRUE(WIFEXITED(second->status) && WEXITSTATUS(second->status) == 65) << second->status;
        EXPECT_EQ(programText(*second), "ZemtoMqtt " + device() + " " + exe +
                                            "\nmqttTopic: kobrel/device/" + device() +
                                            "/+\nsettings file: " +
                                            (c.launcher.empty() ? settingsPath : ownSettings) +
                                            " (named by ZEMTOMQTT_CONFIG)\nanother ZemtoMqtt runs for " +
                                            device() + " " + exe + " on this PC: this one ends\n");
    }
    EXPECT_TRUE(programRunning(first));
    EXPECT_EQ(countOf(programText(*first), "mqtt: disconnect"), 0);
    quit(first);

    // Once the first has ended, the next one runs.
    Program *next = start({device(), exe});
    programWaitFor(next, SUBSCRIBED);
    quit(next);
    EXPECT_EQ(clientIds().size(), 2u) << brokerLog();
}

TEST_F(InstanceTest, APlantedLinkInPlaceOfTheLockIsNotFollowed)
{
    Program *p = start({device(), exe});
    programWaitFor(p, SUBSCRIBED);
    quit(p);
    ASSERT_EQ(clientIds().size(), 1u);
    std::string lock = instanceLockPath(clientIds()[0]);
    std::string target = dir + "/victim";
    unlink(lock.c_str());
    ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0) << lock;

    p = start({device(), exe});
    programWaitFor(p, SUBSCRIBED);
    std::string text = programText(*p);
    EXPECT_NE(text.find("instance lock: cannot open " + lock + ": "), std::string::npos) << text;
    EXPECT_NE(text.find("; going on without it\n"), std::string::npos) << text;
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link was followed";
    quit(p);
    // Without the lock another run might share its identifier: it used one
    // of its own.
    std::vector<std::string> ids = clientIds();
    ASSERT_EQ(ids.size(), 2u) << brokerLog();
    EXPECT_NE(ids[1], ids[0]);
    unlink(lock.c_str());
}
