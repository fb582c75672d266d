// The stage of one end-to-end test: a virtual display, a wine prefix with
// the unpacked zip in drive C, a private broker, and helpers to start the
// program and the watched program the way a person at the PC would.
#ifndef ZEMTO_WIN_E2E_FIXTURE_H
#define ZEMTO_WIN_E2E_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/broker.h"
#include "harness/desktop.h"
#include "harness/process.h"
#include "harness/wine.h"

namespace e2e {

constexpr const char *kDevice = "R61TB55555";
constexpr const char *kWarningTitle = "^Warning$";

// "kobrel/device/<device>/<sub>"
std::string deviceTopic(const std::string &device, const std::string &sub);

class WindowsRun : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The package test starts from a prefix that wineboot has just made.
    virtual bool wantsFreshPrefix() const { return false; }
    // The TLS tests' broker also listens with TLS, its certificate from ca_;
    // configureTls may change the rest of the listener.
    virtual bool wantsTlsBroker() const { return false; }
    virtual void configureTls(TlsListener *) const {}
    // The broker's password for the login; empty: the broker's own.
    virtual std::string brokerPassword() const { return ""; }

    // The environment of a Windows program in this test's prefix, with the
    // broker settings in ZEMTOMQTT_* unless they are to come from a file.
    EnvChanges wineEnv(bool brokerInEnvironment = true) const;

    // ZemtoMqtt.exe from the unpacked zip, its output in zemto.log.
    Child startZemto(const std::vector<std::string> &args, bool brokerInEnvironment = true);
    // The same program with an idle network step of ten minutes, from the
    // same build, run from the unpacked folder beside the zip's DLLs.
    Child startZemtoLongIdle(const std::vector<std::string> &args);
    std::string zemtoLog() const { return readFile(zemtoLogPath()); }
    std::string zemtoLogPath() const { return dir_ + "/zemto.log"; }

    // Reports the link up and waits until the program has gone round its
    // loop since, with the watched program found: a probe on the device's
    // tree has come back through its log.
    ::testing::AssertionResult bringLinkUp(Remote &remote) const;

    // One pask.exe; it ends by itself once quitFile exists (never, when
    // empty).  Returns once Windows runs it.
    Child startPask(const std::string &quitFile = "");

    // Waits until the file holds text.
    bool waitForText(const std::string &path, const std::string &text, Seconds limit) const;
    bool waitForLog(const std::string &text, Seconds limit = kEventLimit) const
    {
        return waitForText(zemtoLogPath(), text, limit);
    }

    std::string dir_;       // this test's folder
    std::string appDir_;    // drive C's ZemtoMqtt folder, unpacked from the zip
    VirtualDisplay display_;
    WinePrefix prefix_;
    Broker broker_;
    TestCa ca_;  // made only for a TLS broker

private:
    int paskCount_ = 0;
};

// The folder of all end-to-end runs, the zip under test and the test
// program, as the build hands them in.
std::string workDir();
std::string zipPath();
std::string paskExe();
std::string addRootExe();

}  // namespace e2e

#endif
