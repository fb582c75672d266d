// The link watchdog: while the link is reported up, the watched program's
// end from outside brings the announcement, the box and the end of the run.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>
#include <ostream>
#include <thread>

#include "harness/fixture.h"
#include "support/files.h"

namespace e2e {
namespace {

enum class PaskEnd { ClosedByPerson, KilledByTaskkill };

struct WatchdogCase {
    const char *name;
    PaskEnd end;
    int paskStatus;  // pask.exe's own 7, or 0 from the termination by taskkill
};

// Named in test listings by its case name.
std::ostream &operator<<(std::ostream &out, const WatchdogCase &c) { return out << c.name; }

class WatchdogRun : public WindowsRun, public ::testing::WithParamInterface<WatchdogCase> {};

TEST_P(WatchdogRun, PaskEndedWhileLinkUpWarnsAndExitsWithStatus0)
{
    const WatchdogCase &c = GetParam();
    Remote remote(broker_, "remote-side", deviceTopic(kDevice, "#"));
    std::string quitFile = dir_ + "/pask.quit";
    Child pask = startPask(quitFile);
    Child zemto = startZemto({kDevice, "pask.exe"});
    ASSERT_TRUE(waitForLog("mqtt: subscribed")) << zemtoLog();

    ASSERT_TRUE(bringLinkUp(remote));
    EXPECT_TRUE(zemto.running());
    EXPECT_TRUE(display_.findWindows(kWarningTitle).empty());
    EXPECT_EQ(zemtoLog().find("linkConnected but not findProcess"), std::string::npos);

    if (c.end == PaskEnd::ClosedByPerson) {
        writeFile(quitFile, "");
    } else {
        RunResult r = run({kWine, "taskkill", "/F", "/IM", "pask.exe"}, wineEnv());
        ASSERT_EQ(r.status, 0) << r.output;
    }
    ASSERT_TRUE(pask.waitExit(kEventLimit));
    EXPECT_EQ(pask.exitStatus(), c.paskStatus);

    std::string box = display_.waitForWindow(kWarningTitle, kEventLimit);
    ASSERT_FALSE(box.empty()) << "no window titled Warning appeared\n" << zemtoLog();
    std::string log = zemtoLog();
    size_t noticed = log.find("] linkConnected but not findProcess\n");
    size_t procedure = log.find("] disconnZemto!\n");
    ASSERT_NE(noticed, std::string::npos) << log;
    ASSERT_NE(procedure, std::string::npos) << log;
    EXPECT_LT(noticed, procedure);
    // The run waits for the person.
    EXPECT_TRUE(zemto.running());

    ASSERT_TRUE(display_.clickOk(box, kWarningTitle, kEventLimit));
    EXPECT_TRUE(remote.waitFor(deviceTopic(kDevice, "action"), "disconn", kEventLimit));
    EXPECT_TRUE(remote.waitFor(deviceTopic(kDevice, "link"), "false", kEventLimit));
    ASSERT_TRUE(zemto.waitExit(kEventLimit)) << zemtoLog();
    EXPECT_EQ(zemto.exitStatus(), 0);
    log = zemtoLog();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log.substr(log.size() - 5), "exit\n") << log;
}

// The network step also waits on pask.exe's process: with an idle step of
// ten minutes and nothing on the connection (the keep-alive is 30 s), its
// end is still seen well before the next packet would come.
TEST_F(WindowsRun, PaskEndingWakesAnIdleStep)
{
    Remote remote(broker_, "remote-side", deviceTopic(kDevice, "#"));
    Child pask = startPask();
    Child zemto = startZemtoLongIdle({kDevice, "pask.exe"});
    ASSERT_TRUE(waitForLog("mqtt: subscribed")) << zemtoLog();
    ASSERT_TRUE(bringLinkUp(remote));
    // Whatever came in is handled: the step now waits with nothing to read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(zemto.running());

    RunResult r = run({kWine, "taskkill", "/F", "/IM", "pask.exe"}, wineEnv());
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(pask.waitExit(kEventLimit));
    ASSERT_TRUE(waitForLog("] linkConnected but not findProcess\n", Seconds{15}))
        << "the end went unseen\n" << zemtoLog();
    std::string box = display_.waitForWindow(kWarningTitle, kEventLimit);
    ASSERT_FALSE(box.empty()) << zemtoLog();
    ASSERT_TRUE(display_.clickOk(box, kWarningTitle, kEventLimit));
    EXPECT_TRUE(remote.waitFor(deviceTopic(kDevice, "link"), "false", kEventLimit));
    ASSERT_TRUE(zemto.waitExit(kEventLimit)) << zemtoLog();
    EXPECT_EQ(zemto.exitStatus(), 0);
}

// The watched name is compared exactly, letter case included: with
// "PASK.EXE" watched, the running pask.exe is not it, so the link coming up
// finds the watched program missing at once, and the termination after the
// box leaves pask.exe alone.
TEST_F(WindowsRun, WatchedNameInOtherCaseIsNotTheRunningPask)
{
    Remote remote(broker_, "remote-side", deviceTopic(kDevice, "#"));
    Child pask = startPask();
    Child zemto = startZemto({kDevice, "PASK.EXE"});
    ASSERT_TRUE(waitForLog("mqtt: subscribed")) << zemtoLog();

    remote.publish(deviceTopic(kDevice, "link"), "true");
    std::string box = display_.waitForWindow(kWarningTitle, kEventLimit);
    ASSERT_FALSE(box.empty()) << zemtoLog();
    EXPECT_NE(zemtoLog().find("] linkConnected but not findProcess\n"), std::string::npos);
    ASSERT_TRUE(display_.clickOk(box, kWarningTitle, kEventLimit));
    ASSERT_TRUE(zemto.waitExit(kEventLimit)) << zemtoLog();
    EXPECT_EQ(zemto.exitStatus(), 0);
    EXPECT_TRUE(pask.running());
}

// While the link is up the watchdog looks after every network step, one
// step per packet in a burst.  wine's toolhelp trace names each process
// snapshot the program takes: the look at the process found last answers
// instead of one for nearly every message.
TEST_F(WindowsRun, ABurstWithTheLinkUpTakesFarFewerSnapshotsThanMessages)
{
    const int kMessages = 3000;
    const std::string kSnapshot = "trace:toolhelp:CreateToolhelp32Snapshot";
    Remote remote(broker_, "remote-side", "");
    Child pask = startPask();
    EnvChanges env = wineEnv();
    env["WINEDEBUG"] = "-all,+toolhelp";
    Child zemto = Child::start({kWine, appDir_ + "/ZemtoMqtt.exe", kDevice, "pask.exe"}, env, appDir_,
                               zemtoLogPath());
    ASSERT_TRUE(waitForLog("mqtt: subscribed")) << zemtoLog();
    ASSERT_TRUE(bringLinkUp(remote));
    size_t before = (size_t)support::countOf(zemtoLog(), kSnapshot);
    // The look needs a process found by a walk first.
    EXPECT_GE(before, 1u) << "no snapshot traced: is the toolhelp channel there?\n" << zemtoLog();

    std::vector<std::string> payloads;
    for (int i = 1; i <= kMessages; i++)
        payloads.push_back(std::to_string(i));
    remote.publishBurst(deviceTopic(kDevice, "burst"), payloads);
    ASSERT_TRUE(waitForLog("mqtt: message kobrel/device/" + std::string(kDevice) + "/burst = " +
                               std::to_string(kMessages) + "\n",
                           Seconds{120}))
        << zemtoLog().substr(0, 4000);
    std::string log = zemtoLog();
    size_t during = (size_t)support::countOf(log, kSnapshot) - before;
    size_t messages = (size_t)support::countOf(log, "/burst = ");
    EXPECT_EQ(messages, (size_t)kMessages);
    std::cout << "snapshots during a burst of " << messages << " messages: " << during << " ("
              << (double)during / (double)messages << " per message)\n";
    EXPECT_LT(during * 100, messages) << during << " snapshots for " << messages << " messages";
    EXPECT_TRUE(zemto.running());
    EXPECT_EQ(log.find("linkConnected but not findProcess"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ends, WatchdogRun,
                         ::testing::Values(WatchdogCase{"ClosedByPerson", PaskEnd::ClosedByPerson, 7},
                                           WatchdogCase{"KilledByTaskkill",
                                                        PaskEnd::KilledByTaskkill, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
