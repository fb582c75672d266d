// What the fault, bad-input and load tests share: a broker of their own on
// one loopback address of 127.0.0.120-198, the remote side, the programs and
// the watched processes of one test, and the texts the program writes.
#ifndef ZEMTO_RELIABILITY_H
#define ZEMTO_RELIABILITY_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "fixture.h"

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

class ReliabilityTest : public BrokerTest {
protected:
    ReliabilityTest()
        : BrokerTest("rel", RELIABILITY_FIRST_OCTET, RELIABILITY_LAST_OCTET, RELIABILITY_PASSWORD)
    {
    }

    std::string device(int n = 0) const;  // R61 + the octet + n, unique to this test
    std::string topic(const std::string &subTopic, int n = 0) const;
    // Started and subscribed to its device's tree.
    Program *startConnected(int n = 0);
    // A marker through the device's tree: once the program has logged it, it
    // has handled everything the broker delivered before.
    void drain(Program *p, const std::string &tag, int n = 0);
    // Link reported up and seen by the program.
    void linkUp(Program *p, int n = 0);
};

// The words that start a program in a private mount namespace, with each
// file (first) bind-mounted over the system file it names (second); the
// program and its arguments follow them.  Needs root.
std::vector<std::string> namespaceLauncher(const std::vector<std::pair<std::string, std::string>> &mounts);
// Why a program cannot be started in such a namespace here (not root, or
// unshare --mount refused); empty when it can.
std::string namespaceUnavailable(void);
// The addresses of name as a program in such a namespace, with hosts over
// /etc/hosts, will see them, in that order.
std::vector<std::string> resolvedInNamespace(const std::string &hosts, const std::string &name);

// The resident set of a process in KiB, from /proc; -1 when unknown.
long residentKiB(pid_t pid);
long long monotonicMs(void);

#endif
