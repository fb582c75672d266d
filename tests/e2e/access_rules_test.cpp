// A broker with access rules, as a deployment may run it: mosquitto's own
// dynamic-security plugin, whose rules the test changes while the program
// runs.  The program logs in as a user of its own ("pc"); the remote side
// keeps the fixture's user, given every right.
#include <glob.h>
#include <mosquitto.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.h"

static const char PASSWORD[] = "Ac9!rq4L";
static const char ADMIN_PASSWORD[] = "Ad7-mn3Kx";
static const char PC_PASSWORD[] = "Pc5-tw8Qz";
static const char DEVICE[] = "R61TB55555";
static const std::string ACTION = "kobrel/device/R61TB55555/action";
static const std::string LINK = "kobrel/device/R61TB55555/link";
static const std::string NOTE = "kobrel/device/R61TB55555/note";
static const std::string DEVICE_TREE = "kobrel/device/R61TB55555/+";
static const std::string RESPONSES = "$CONTROL/dynamic-security/v1/response";

static std::string dynsecPlugin(void)
{
    glob_t g;
    std::string path;
    if (glob("/usr/lib/*/mosquitto_dynamic_security.so", 0, NULL, &g) == 0 && g.gl_pathc > 0)
        path = g.gl_pathv[0];
    globfree(&g);
    return path;
}

// Milliseconds of the day from a line's time prefix "[YYYY-MM-DD hh:mm:ss.mmm] ".
static long lineTimeMs(const std::string &output, size_t lineStart)
{
    int h, m, s, ms;
    if (sscanf(output.c_str() + lineStart, "[%*d-%*d-%*d %d:%d:%d.%d]", &h, &m, &s, &ms) != 4)
        return -1;
    return ((h * 60L + m) * 60 + s) * 1000 + ms;
}

class AccessRulesTest : public BrokerTest {
protected:
    AccessRulesTest() : BrokerTest("acl", 2, 99, PASSWORD) {}
    Remote admin{};

    void configureBroker() override
    {
        std::string plugin = dynsecPlugin();
        ASSERT_FALSE(plugin.empty()) << "mosquitto's dynamic-security plugin is not installed";
        std::string config = dir + "/dynsec.json";
        // Without a password on its command line, where every user could
        // read it, mosquitto_ctrl asks for it twice on its standard input.
        std::string pw = std::string(ADMIN_PASSWORD) + "\n";
        ASSERT_EQ(runCommandWithInput({"mosquitto_ctrl", "dynsec", "init", config, "admin"}, pw + pw), 0);
        // Two answers that differ end it with 0 too, but without the file.
        ASSERT_NE(readFileText(config).find("\"admin\""), std::string::npos) << "mosquitto_ctrl made no " << config;
        // The plugin writes its rules back to the file when they change.
        if (geteuid() == 0) {
            struct passwd *pw = getpwnam("mosquitto");
            if (pw && chown(config.c_str(), pw->pw_uid, pw->pw_gid) != 0)
                ADD_FAILURE() << "chown " << config;
        }
        broker.extraConfig = "plugin " + plugin + "\nplugin_opt_config_file " + config + "\n";
    }

    void SetUp() override
    {
        BrokerTest::SetUp();
        if (HasFatalFailure())
            return;
        Broker asAdmin = broker;
        asAdmin.user = "admin";
        asAdmin.password = ADMIN_PASSWORD;
        remoteConnect(&admin, asAdmin, "dynsec-admin-" + octet);
        ASSERT_EQ(mosquitto_subscribe(admin.mosq, NULL, RESPONSES.c_str(), 1), MOSQ_ERR_SUCCESS);
        // The remote side: every right.  Its connection stands already; the
        // plugin looks its user up at each check.
        dynsec(std::string(R"({"command":"createRole","rolename":"remote","acls":[)") +
               R"({"acltype":"publishClientSend","topic":"#","allow":true},)" +
               R"({"acltype":"publishClientReceive","topic":"#","allow":true},)" +
               R"({"acltype":"subscribePattern","topic":"#","allow":true}]},)" +
               R"({"command":"createClient","username":"kobrel","password":")" + PASSWORD +
               R"(","roles":[{"rolename":"remote"}]},)" +
               R"({"command":"createRole","rolename":"pc"},)" +
               R"({"command":"createClient","username":"pc","password":")" + PC_PASSWORD +
               R"(","roles":[{"rolename":"pc"}]})");
        writeFile(settingsPath,
                  "[broker]\nhost = " + broker.address + "\nuser = pc\npassword = " + PC_PASSWORD + "\n", 0600);
    }

    void TearDown() override
    {
        remoteDisconnect(&admin);
        BrokerTest::TearDown();
    }

    // Runs dynamic-security commands (a comma-separated list of JSON
    // objects) and waits for the plugin's answer, which must report no error.
    void dynsec(const std::string &commands)
    {
        size_t before = responses().size();
        std::string payload = R"({"commands":[)" + commands + "]}";
        ASSERT_EQ(mosquitto_publish(admin.mosq, NULL, "$CONTROL/dynamic-security/v1", (int)payload.size(),
                                    payload.data(), 1, false),
                  MOSQ_ERR_SUCCESS);
        for (int i = 0; i < E2E_DEADLINE_MS / 10; i++) {
            std::vector<std::string> now = responses();
            if (now.size() > before) {
                EXPECT_EQ(now[before].find("\"error\""), std::string::npos) << now[before];
                return;
            }
            sleepMs(10);
        }
        FAIL() << "no answer from the dynamic-security plugin to " << commands;
    }

    std::vector<std::string> responses()
    {
        std::vector<std::string> out;
        for (const Received &m : remoteMessages(&admin))
            if (m.topic == RESPONSES)
                out.push_back(m.payload);
        return out;
    }

    void allowPc(const std::string &aclType, const std::string &topic)
    {
        dynsec(R"({"command":"addRoleACL","rolename":"pc","acltype":")" + aclType + R"(","topic":")" + topic +
               R"(","allow":true})");
    }
};

TEST_F(AccessRulesTest, ARefusedSubscriptionIsAskedForAgainUntilGrantedAndThenCommandsAct)
{
    allowPc("publishClientSend", "kobrel/device/R61TB55555/#");
    pid_t w = startWatched();
    Program *p = start({DEVICE, exe});
    const std::string refusedLine = "mqtt: subscription refused by the broker, asking again in 5 s\r\n";
    // Asked again, from the loop, while the rule stands.
    ASSERT_TRUE(programWaitFor(p, refusedLine, 2));
    std::string text = programText(*p);
    EXPECT_NE(text.find("mqtt: subscribed (mid: 1): 128\r\n" + refusedLine), std::string::npos) << text;
    EXPECT_NE(text.find("mqtt: subscribed (mid: 2): 128\r\n" + refusedLine), std::string::npos) << text;

    allowPc("subscribePattern", DEVICE_TREE);
    ASSERT_TRUE(programWaitFor(p, "): 0\r\n"));
    text = programText(*p);
    EXPECT_EQ(countOf(text, "mqtt: connect, rc=0\n"), 1) << text;  // on the same connection
    EXPECT_EQ(countOf(text, "subscription refused"), countOf(text, "): 128\r\n")) << text;

    remotePublish(&remote, ACTION, "disconn", false);
    EXPECT_TRUE(watchedWaitGone(w));
    programWaitFor(p, "disconnZemto!\n");
    quit(p);
}

// The check before rollout tells a refused subscription by a status of
// its own, and passes once the rule allows it.
TEST_F(AccessRulesTest, ACheckTellsARefusedSubscriptionByItsOwnStatus)
{
    const std::string subscribe = std::string("check: subscribe ") + DEVICE_TREE + ": ";
    Program *p = start({"--check", DEVICE, exe});
    ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
    ASSERT_TRUE(WIFEXITED(p->status));
    EXPECT_EQ(WEXITSTATUS(p->status), 66) << programOutput(*p);
    std::string text = programText(*p);
    EXPECT_NE(text.find("check: login: ok (user pc)\n" + subscribe + "refused by the broker (128)\n"
                        "check: failed, exit status 66\n"),
              std::string::npos)
        << text;

    allowPc("subscribePattern", DEVICE_TREE);
    p = start({"--check", DEVICE, exe});
    ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
    ASSERT_TRUE(WIFEXITED(p->status));
    EXPECT_EQ(WEXITSTATUS(p->status), 0) << programOutput(*p);
    EXPECT_NE(programText(*p).find(subscribe + "ok (QoS 0)\ncheck: passed\n"), std::string::npos)
        << programText(*p);
}

TEST_F(AccessRulesTest, AnOwnAnnouncementTheBrokerDropsDoesNotSwallowTheNextCommand)
{
    // The device may read its tree and write only its link topic: its own
    // "disconn" never comes back.
    allowPc("subscribePattern", DEVICE_TREE);
    allowPc("publishClientSend", LINK);
    pid_t first = startWatched();
    Program *p = start({DEVICE, exe});
    ASSERT_TRUE(programWaitFor(p, "mqtt: subscribed (mid: 1): 0\r\n")) << programOutput(*p);

    remotePublish(&remote, ACTION, "disconn", false);
    EXPECT_TRUE(watchedWaitGone(first));
    // The own "false" came back; the own "disconn" did not.
    programWaitFor(p, "mqtt: link = false (retain=0)\n");
    std::string output = programOutput(*p);
    size_t procedure = output.find("disconnZemto!\n");
    ASSERT_NE(procedure, std::string::npos) << output;
    long procedureMs = lineTimeMs(output, output.rfind('[', procedure));

    // Past the two seconds in which a "disconn" is taken for the echo, by the
    // program's own clock.
    bool past = false;
    for (int i = 0; i < 200 && !past; i++) {
        std::string tag = "tick-" + std::to_string(i);
        remotePublish(&remote, NOTE, tag, false);
        ASSERT_TRUE(programWaitFor(p, "mqtt: message " + NOTE + " = " + tag + "\n"));
        output = programOutput(*p);
        long tickMs = lineTimeMs(output, output.rfind('[', output.find(" = " + tag + "\n")));
        past = tickMs - procedureMs > 2500 || tickMs < procedureMs;  // (or past midnight)
        if (!past)
            sleepMs(100);
    }
    ASSERT_TRUE(past);
    EXPECT_EQ(countOf(programText(*p), "mqtt: message " + ACTION + " = disconn\n"), 1)
        << "the broker delivered the own announcement after all";

    pid_t second = startWatched();
    remotePublish(&remote, ACTION, "disconn", false);
    EXPECT_TRUE(watchedWaitGone(second)) << programOutput(*p);
    programWaitFor(p, "disconnZemto!\n", 2);
    std::string text = programText(*p);
    EXPECT_EQ(countOf(text, "disconnZemto!\n"), 2) << text;
    EXPECT_EQ(countOf(text, "mqtt: ignore own announcement"), 0) << text;
    quit(p);
}
