// A flood on the device's tree while the link is up and the watched program
// runs: every message is logged, memory stays flat, and a command sent after
// the flood still acts.
#include <mosquitto.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <iostream>

#include "reliability.h"

// scripts/soak sets a larger count.
static int floodCount(void)
{
    const char *v = getenv("ZEMTO_FLOOD_MESSAGES");
    return v && atoi(v) > 0 ? atoi(v) : 100000;
}

class LoadTest : public ReliabilityTest {};

// Publishes at QoS 0 as fast as the remote side's client takes them.
static void flood(Remote *r, const std::vector<std::string> &topics, int count, const std::string &tag)
{
    for (int i = 0; i < count; i++) {
        std::string payload = tag + std::to_string(i);
        int rc;
        while ((rc = mosquitto_publish(r->mosq, NULL, topics[i % topics.size()].c_str(),
                                       (int)payload.size(), payload.data(), 0, false)) ==
               MOSQ_ERR_NOMEM)
            sleepMs(1);
        ASSERT_EQ(rc, MOSQ_ERR_SUCCESS) << i;
    }
}

TEST_F(LoadTest, HundredThousandMessagesAreAllLoggedAndADisconnAfterThemActs)
{
    pid_t w = startWatched();
    Program *p = startConnected();
    linkUp(p);
    // The link reports and actions in the flood are no commands: the link
    // stays up and nothing is ended.
    std::vector<std::string> topics = {topic("note"), topic("action"), topic("link"), topic("data")};
    flood(&remote, topics, 1000, "warm-");
    drain(p, "warmed-up");
    long before = residentKiB(p->pid);
    const int FLOOD = floodCount();

    long long started = monotonicMs();
    flood(&remote, topics, FLOOD, "m");
    ASSERT_FALSE(HasFatalFailure());
    remotePublish(&remote, topic("note"), "after-flood", false);
    ASSERT_TRUE(programWaitFor(p, "mqtt: message " + topic("note") + " = after-flood\n", 1, 600000));
    long long took = monotonicMs() - started;
    long after = residentKiB(p->pid);

    std::string text = programText(*p);
    std::vector<bool> seen(FLOOD);
    for (size_t pos = text.find("mqtt: message "); pos != std::string::npos;
         pos = text.find("mqtt: message ", pos + 1)) {
        size_t mark = text.find(" = m", pos);
        size_t end = text.find('\n', pos);
        if (mark == std::string::npos || mark > end)
            continue;
        int i = atoi(text.c_str() + mark + 4);
        if (i >= 0 && i < FLOOD)
            seen[i] = true;
    }
    int logged = 0;
    for (bool s : seen)
        logged += s;
    std::cout << "[ measure  ] " << logged << " of " << FLOOD << " messages logged in " << took
              << " ms; resident set " << before << " KiB before, " << after << " KiB after\n";
    RecordProperty("logged", logged);
    RecordProperty("rss_before_kib", (int)before);
    RecordProperty("rss_after_kib", (int)after);
    EXPECT_EQ(logged, FLOOD);
    EXPECT_EQ(countOf(text, "disconnZemto!"), 0);
    EXPECT_EQ(countOf(text, "connection error!"), 0);
    EXPECT_TRUE(watchedAlive(w));
    EXPECT_TRUE(programRunning(p));
#ifndef ZEMTO_SANITIZED
    // A leak of a few dozen bytes a message would show far above this.
    EXPECT_LT(after - before, 4096) << "resident set grew from " << before << " to " << after << " KiB";
#endif

    remotePublish(&remote, topic("link"), "false", false);
    remotePublish(&remote, topic("action"), "disconn", false);
    EXPECT_TRUE(watchedWaitGone(w));
    programWaitFor(p, "disconnZemto!\n");
    EXPECT_NE(programText(*p).find(disconnectLines(device())), std::string::npos);
    quit(p);
}

// The peak resident set of a process in KiB, from /proc; -1 when unknown.
static long peakResidentKiB(pid_t pid)
{
    std::string status = readFileText("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

TEST_F(LoadTest, SixtyFourMiBPayloadsAreShownCutActOnlyAsKeywordsAndCostBoundedMemory)
{
    const size_t MiB64 = 64u << 20, KiB64 = 64u << 10;
    const std::string cut = " \xE2\x80\xA6 (";
    pid_t w = startWatched();
    Program *p = startConnected();
    drain(p, "before");
    long before = peakResidentKiB(p->pid);
    struct {
        const char *label;
        std::string subTopic, head;  // the payload: head, then 64 MiB of fill
        char fill;
        std::string line;  // what the program must log for it
        bool ends;         // the watched program
    } cases[] = {
        {"text", "note", "", 'a',
         "mqtt: message " + topic("note") + " = " + std::string(KiB64, 'a') + cut + "67108864 bytes)\n", false},
        {"disconn and more is no command", "action", "disconn", 'x',
         "mqtt: action = disconn" + std::string(KiB64 - 7, 'x') + cut + "67108871 bytes) (retain=0)\n", false},
        {"true and a zero byte: the link is up", "link", std::string("true\0", 5), 'x',
         "mqtt: link = true (retain=0)\n", false},
        {"disconn and a zero byte: the command", "action", std::string("disconn\0", 8), 'x', "disconnZemto!\n",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        remotePublish(&remote, topic(c.subTopic), c.head + std::string(MiB64, c.fill), false);
        ASSERT_TRUE(programWaitFor(p, c.line, 1, 120000));
        if (c.subTopic == "link") {
            drain(p, "link-up");
            EXPECT_TRUE(programRunning(p));  // the watchdog runs: the program is there
            remotePublish(&remote, topic("link"), "false", false);
            programWaitFor(p, "mqtt: link = false (retain=0)\n");
        }
        if (c.ends)
            EXPECT_TRUE(watchedWaitGone(w));
        else
            EXPECT_TRUE(watchedAlive(w));
    }
    long after = peakResidentKiB(p->pid);
    std::cout << "[ measure  ] four 64 MiB payloads: peak resident set " << before << " KiB before, " << after
              << " KiB after\n";
    RecordProperty("peak_before_kib", (int)before);
    RecordProperty("peak_after_kib", (int)after);
#ifndef ZEMTO_SANITIZED
    // The client library holds a payload twice while it unpacks it (its
    // packet and its message, 128 MiB); the program's own handling adds a
    // few hundred KiB to that.  Copies of the whole payload, as in a plain
    // string copy and escaping, would show as hundreds of MiB more.
    EXPECT_LT(after - before, 192 * 1024) << "peak resident set grew from " << before << " to " << after << " KiB";
#endif
    quit(p);
}
