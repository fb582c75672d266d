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
