// Presence on a status topic: the real program, a real broker and a late
// subscriber that reads what the topic says.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <string>
#include <vector>

#include "fixture.h"

static const char PASSWORD[] = "Pr3#sEnc";
static const char DEVICE[] = "R61TB55555";
static const std::string STATUS = "kobrel/device/R61TB55555/status";
static const std::string NOTE = "kobrel/device/R61TB55555/note";
static const char SUBSCRIBED[] = "mqtt: subscribed (mid: 1): 0\r\n";
static const std::string ONLINE = "mqtt: publish " + STATUS + " (6)online\r\n";
static const std::string OFFLINE = "mqtt: publish " + STATUS + " (7)offline\r\n";

// A client that stands for an earlier run of the program: its last will on
// the status topic, and a connection that ends without a DISCONNECT.
struct EarlierRun {
    struct mosquitto *mosq = nullptr;
    std::atomic<bool> connected{false}, dropped{false};
};

static void earlierConnected(struct mosquitto *, void *obj, int rc)
{
    if (rc == 0)
        ((EarlierRun *)obj)->connected = true;
}

static void earlierDropped(struct mosquitto *, void *obj, int)
{
    ((EarlierRun *)obj)->dropped = true;
}

static bool waitFlag(const std::atomic<bool> &flag)
{
    for (int i = 0; i < E2E_DEADLINE_MS / 20 && !flag; i++)
        sleepMs(20);
    return flag;
}

class PresenceTest : public BrokerTest {
protected:
    PresenceTest() : BrokerTest("pres", 2, 99, PASSWORD) {}

    std::map<std::string, std::string> statusEnv(const std::string &pattern = "kobrel/device/{device}/status")
    {
        std::map<std::string, std::string> env = settingsEnv();
        env["ZEMTOMQTT_STATUS_TOPIC"] = pattern;
        return env;
    }

    Program *startOnline()
    {
        Program *p = start({DEVICE, exe}, statusEnv());
        programWaitFor(p, ONLINE);
        return p;
    }

    // What a subscriber that comes now reads on the status topic: the
    // retained payload, or "" when nothing is retained.
    std::string retainedStatus()
    {
        Remote late{};
        remoteConnect(&late, broker, "late-reader-" + octet);
        remoteSubscribe(&late, STATUS);
        // remoteSubscribe's round trip came after the retained message.
        std::string payload;
        for (const Received &m : remoteMessages(&late))
            if (m.topic == STATUS && m.retain)
                payload = m.payload;
        remoteDisconnect(&late);
        return payload;
    }

    // The live "offline" messages the remote side saw on the status topic,
    // once the broker has handled everything before a marker.
    int liveOfflines()
    {
        remoteSubscribe(&remote, "zemto-test/marker-" + octet);
        remotePublish(&remote, "zemto-test/marker-" + octet, "m", false);
        EXPECT_TRUE(remoteWaitFor(&remote, "zemto-test/marker-" + octet, "m", 0));
        int n = 0;
        for (const Received &m : remoteMessages(&remote))
            n += m.topic == STATUS && m.payload == "offline" && !m.retain;
        return n;
    }

    void startEarlierRun(EarlierRun *e, const std::string &clientId)
    {
        e->mosq = mosquitto_new(clientId.c_str(), true, e);
        ASSERT_NE(e->mosq, nullptr);
        mosquitto_connect_callback_set(e->mosq, earlierConnected);
        mosquitto_disconnect_callback_set(e->mosq, earlierDropped);
        mosquitto_username_pw_set(e->mosq, "kobrel", PASSWORD);
        ASSERT_EQ(mosquitto_will_set(e->mosq, STATUS.c_str(), 7, "offline", 1, true), MOSQ_ERR_SUCCESS);
        ASSERT_EQ(mosquitto_connect(e->mosq, broker.address.c_str(), 1883, 60), MOSQ_ERR_SUCCESS);
        // The program started after it must not inherit the socket: the
        // connection would live on in the program.
        ASSERT_EQ(fcntl(mosquitto_socket(e->mosq), F_SETFD, FD_CLOEXEC), 0);
        ASSERT_EQ(mosquitto_loop_start(e->mosq), MOSQ_ERR_SUCCESS);
        ASSERT_TRUE(waitFlag(e->connected));
    }

    // As if the PC had lost power: the socket closes, no DISCONNECT.
    static void endEarlierRun(EarlierRun *e)
    {
        if (!e->mosq)
            return;
        mosquitto_loop_stop(e->mosq, true);
        mosquitto_destroy(e->mosq);
        e->mosq = nullptr;
    }
};

TEST_F(PresenceTest, OnlineWhileConnectedOfflineAfterQAndNothingWhenOff)
{
    struct {
        const char *label;
        bool on;
    } cases[] = {{"off", false}, {"on", true}};
    remoteSubscribe(&remote, STATUS);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Program *p = start({DEVICE, exe}, c.on ? statusEnv() : settingsEnv());
        ASSERT_TRUE(programWaitFor(p, SUBSCRIBED));
        if (!c.on) {
            quit(p);
            EXPECT_EQ(programText(*p).find(STATUS), std::string::npos) << programText(*p);
            EXPECT_EQ(retainedStatus(), "");
            continue;
        }
        ASSERT_TRUE(programWaitFor(p, ONLINE));
        EXPECT_EQ(retainedStatus(), "online");
        programType(p, "Q");
        ASSERT_TRUE(programWaitExit(p));
        EXPECT_TRUE(WIFEXITED(p->status) && WEXITSTATUS(p->status) == 0) << p->status;
        std::string text = programText(*p);
        // Its echo may come in before the acknowledgement.
        EXPECT_NE(text.find("quit key press!\n" + OFFLINE), std::string::npos) << text;
        const std::string ending = "mqtt: disconnect (rc: 0)\r\nexit\n";
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), ending.size())), ending) << text;
        EXPECT_EQ(retainedStatus(), "offline");
        // The goodbye, and not the will besides.
        EXPECT_EQ(liveOfflines(), 1);
    }
}

TEST_F(PresenceTest, AProcessEndedFromOutsideLeavesItToTheWill)
{
    struct {
        const char *label;
        int sig;
        const char *line;  // what the program writes first, or ""
    } cases[] = {
        {"killed", SIGKILL, ""},
        {"shutdown", SIGTERM, "ctrl-shutdown event\n"},
        {"ctrl-break", SIGQUIT, "ctrl-break event\n"},
    };
    remoteSubscribe(&remote, STATUS);
    int offlines = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Program *p = startOnline();
        ASSERT_EQ(retainedStatus(), "online");
        ASSERT_EQ(kill(p->pid, c.sig), 0);
        ASSERT_TRUE(programWaitExit(p));
        EXPECT_TRUE(WIFSIGNALED(p->status) && WTERMSIG(p->status) == c.sig) << p->status;
        std::string text = programText(*p);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_EQ(text.find(OFFLINE), std::string::npos) << text;
        EXPECT_EQ(text.find("exit\n"), std::string::npos) << text;
        EXPECT_TRUE(remoteWaitFor(&remote, STATUS, "offline", 0));
        EXPECT_EQ(retainedStatus(), "offline");
        EXPECT_EQ(liveOfflines(), ++offlines);
    }
}

TEST_F(PresenceTest, StatusMessagesUnderTheDeviceTreeAreOnlyLogged)
{
    // No watched program: a link "true" would end the run at once, a
    // "disconn" would run the procedure.
    Program *p = startOnline();
    for (const char *payload : {"true", "disconn", "false", "online"})
        remotePublish(&remote, STATUS, payload, false);
    remotePublish(&remote, NOTE, "after", false);
    ASSERT_TRUE(programWaitFor(p, "mqtt: message " + NOTE + " = after\n"));
    std::string text = programText(*p);
    for (const char *payload : {"true", "disconn", "false"})
        EXPECT_NE(text.find("mqtt: message " + STATUS + " = " + payload + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("disconnZemto!"), std::string::npos) << text;
    EXPECT_EQ(text.find("linkConnected"), std::string::npos) << text;
    EXPECT_EQ(countOf(text, ONLINE), 1) << text;
    EXPECT_TRUE(programRunning(p));
    // Our "online" came last; the topic says so again.
    EXPECT_EQ(retainedStatus(), "online");
    // A live "offline" while connected (someone else's, a late will) is
    // answered.
    remotePublish(&remote, STATUS, "offline", false);
    ASSERT_TRUE(programWaitFor(p, ONLINE, 2));
    EXPECT_EQ(retainedStatus(), "online");
    programType(p, "Q");
    ASSERT_TRUE(programWaitExit(p));
    EXPECT_NE(programText(*p).find("quit key press!\n" + OFFLINE), std::string::npos) << programText(*p);
}

TEST_F(PresenceTest, AnEarlierRunsConnectionEndingLateLeavesTheTopicOnline)
{
    // The identifier the program uses, from a first run.
    Program *first = startOnline();
    programType(first, "Q");
    ASSERT_TRUE(programWaitExit(first));
    std::smatch m;
    std::string log = brokerLog();
    ASSERT_TRUE(std::regex_search(log, m, std::regex(std::string(" as (") + DEVICE + "[0-9A-Za-z]*) \\(p2")))
        << log;
    const std::string programId = m[1];

    struct {
        const char *label;
        std::string earlierId;
        bool replacedAtConnect;  // the broker ends the earlier connection as the program connects
    } cases[] = {
        {"the same identifier: replaced at once", programId, true},
        {"another identifier: its will comes after the program's online", "earlier-run-" + octet, false},
    };
    remoteSubscribe(&remote, STATUS);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EarlierRun earlier;
        startEarlierRun(&earlier, c.earlierId);
        Program *p = startOnline();
        if (c.replacedAtConnect) {
            EXPECT_TRUE(waitFlag(earlier.dropped));
        } else {
            EXPECT_FALSE(earlier.dropped);
            int offlines = liveOfflines();
            endEarlierRun(&earlier);
            EXPECT_TRUE(programWaitFor(p, ONLINE, 2)) << programText(*p);
            EXPECT_EQ(liveOfflines(), offlines + 1);
        }
        EXPECT_EQ(retainedStatus(), "online");
        endEarlierRun(&earlier);
        programType(p, "Q");
        ASSERT_TRUE(programWaitExit(p));
        EXPECT_EQ(retainedStatus(), "offline");
    }
}

TEST_F(PresenceTest, StatusTopicSettingsErrorsStopBeforeAnyConnection)
{
    struct {
        std::string value;
        const char *says;
    } cases[] = {
        {"kobrel/device/{device}/action", "settings: status_topic must not be an action or link topic"},
        {"kobrel/device/R61TB55555/link", "settings: status_topic must not be an action or link topic"},
        {"kobrel/device/{device}/+", "settings: ZEMTOMQTT_STATUS_TOPIC must be a topic without + or #"},
        {"fleet/#", "settings: ZEMTOMQTT_STATUS_TOPIC must be a topic without + or #"},
        {"fleet/\xc3(", "settings: ZEMTOMQTT_STATUS_TOPIC must be a topic without + or #"},
        {std::string(300, 's'), "settings: ZEMTOMQTT_STATUS_TOPIC is longer than 255 characters"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        Program *p = start({DEVICE, exe}, statusEnv(c.value));
        ASSERT_TRUE(programWaitExit(p));
        EXPECT_TRUE(WIFEXITED(p->status) && WEXITSTATUS(p->status) == 2) << p->status;
        std::string text = programText(*p);
        EXPECT_EQ(countOf(text, "settings: "), 1) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(text.find("Mqtt connect"), std::string::npos) << text;
    }
    EXPECT_EQ(countOf(brokerLog(), std::string(" as ") + DEVICE), 0);
}
