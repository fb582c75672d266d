// What the fault, bad-input and load tests share: a broker of their own on
// one loopback address of 127.0.0.120-198, the remote side, the programs and
// the watched processes of one test, and the texts the program writes.
#ifndef ZEMTO_RELIABILITY_H
#define ZEMTO_RELIABILITY_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

// Brokers take an address from this range; RELIABILITY_SILENT_OCTET is kept
// free of them, so that nothing ever listens there.
#define RELIABILITY_FIRST_OCTET 120
#define RELIABILITY_LAST_OCTET 198
#define RELIABILITY_SILENT_OCTET 199

// Longer than the keep-alive's two periods (a ping after 30 s of silence,
// the connection closed 30 s later without an answer) plus some slack.
#define KEEPALIVE_DEADLINE_MS 120000

extern const char RELIABILITY_PASSWORD[];
extern const char SUBSCRIBED_LINE[];

class ReliabilityTest : public ::testing::Test {
protected:
    std::string dir, octet, exe, settingsPath;
    Broker broker{};
    Remote remote{};
    std::deque<Program> programs;  // a deque keeps the pointers handed out valid
    std::vector<pid_t> watched;

    void SetUp() override;
    void TearDown() override;
    // Called by SetUp before the broker starts, to set broker.extraConfig.
    virtual void configureBroker() {}

    std::string device(int n = 0) const;  // R61 + the octet + n, unique to this test
    std::string topic(const std::string &subTopic, int n = 0) const;
    void writeSettings(const std::string &host, const std::string &password);
    std::map<std::string, std::string> settingsEnv() const;

    Program *start(const std::vector<std::string> &args, std::map<std::string, std::string> env = {});
    // Started and subscribed to its device's tree.
    Program *startConnected(int n = 0);
    pid_t startWatched(const std::string &name = "");
    // A marker through the device's tree: once the program has logged it, it
    // has handled everything the broker delivered before.
    void drain(Program *p, const std::string &tag, int n = 0);
    // Link reported up and seen by the program.
    void linkUp(Program *p, int n = 0);
    // Q, then the exit with the quit line last.
    void quit(Program *p, int expectedStatus = 0);
};

std::string disconnectLines(const std::string &device);
// The resident set of a process in KiB, from /proc; -1 when unknown.
long residentKiB(pid_t pid);
long long monotonicMs(void);

#endif
