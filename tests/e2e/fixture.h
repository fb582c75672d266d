// What most end-to-end tests share: a folder of the test's own, a broker on
// one loopback address of a range given by the suite, a settings file for
// it, the remote side, and the programs and watched processes the test
// starts.  TearDown ends them all, checks that no output shows the password,
// and keeps the folder for a look when the test failed.
#ifndef ZEMTO_E2E_FIXTURE_H
#define ZEMTO_E2E_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

class BrokerTest : public ::testing::Test {
protected:
    BrokerTest(const char *tag, int firstOctet, int lastOctet, const char *password)
        : tag_(tag), firstOctet_(firstOctet), lastOctet_(lastOctet), password_(password)
    {
    }

    std::string dir, octet, exe, settingsPath;
    Broker broker{};
    Remote remote{};
    std::deque<Program> programs;  // a deque keeps the pointers handed out valid
    std::vector<pid_t> watched;
    // What start() runs; empty: the program under test.
    std::string binary;

    void SetUp() override;
    void TearDown() override;
    // Called by SetUp before the broker starts, to set broker.extraConfig.
    virtual void configureBroker() {}

    void writeSettings(const std::string &host, const std::string &password);
    std::map<std::string, std::string> settingsEnv() const;
    std::string brokerLog() const;

    // The program with these arguments and environment (the settings file
    // alone when env is empty), its output in a file of its own.
    Program *start(const std::vector<std::string> &args, std::map<std::string, std::string> env = {});
    pid_t startWatched(const std::string &name = "");
    // Q, then the exit with the quit lines last.
    void quit(Program *p, int expectedStatus = 0);

private:
    std::string tag_;
    int firstOctet_, lastOctet_;
    std::string password_;
};

// Where the program keeps its instance lock for a client identifier.
std::string instanceLockPath(const std::string &clientId);

// The lines of the disconnect procedure for a device, without time prefixes.
std::string disconnectLines(const std::string &device);

// A stand-in zenity in dir, found first on PATH by boxEnv(dir): each call
// appends its arguments, one a line, then "--"; it stays open until
// boxDismiss(dir) and exits with the status in dir/exit-status (default 0).
void boxStandIn(const std::string &dir);
std::map<std::string, std::string> boxEnv(const std::string &dir);
int boxCalls(const std::string &dir);
bool boxWaitCalls(const std::string &dir, int n);
void boxDismiss(const std::string &dir);

#endif
