/*
 * Builds and clears away the surroundings of one end-to-end test inside a folder named after it.
 * SetUp brings up the display first, since the wine prefix needs its name, then unpacks the
 * program into drive C and starts the broker. The start helpers combine the prefix's environment
 * with the broker's login and append program output to log files in the test folder. Tests then
 * follow progress by polling those logs, and TearDown reads them again to explain a failure.
 */
#include "harness/fixture.h"

#include <algorithm>
#include <stdexcept>

namespace e2e {

std::string workDir() { return ZEMTO_E2E_WORK_DIR; }
std::string zipPath() { return ZEMTO_E2E_ZIP; }
std::string paskExe() { return ZEMTO_E2E_PASK_EXE; }
std::string addRootExe() { return ZEMTO_E2E_ADD_ROOT_EXE; }

std::string deviceTopic(const std::string &device, const std::string &sub)
{
    return "kobrel/device/" + device + "/" + sub;
}

static std::string testFolderName()
{
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have slashes in their names, which would turn into nested folders:
    // "All/Suite.Case/0" becomes "All_Suite.Case_0".
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

void WindowsRun::SetUp()
{
    dir_ = workDir() + "/" + testFolderName();
    // Logs are opened for appending and waits search them from the start, so lines left by an
    // earlier run of the same test could satisfy a wait at once.
    removeTree(dir_);
    makeDirs(dir_);
    display_.start(dir_ + "/xvfb.log");
    if (wantsFreshPrefix())
        prefix_ = WinePrefix::create(dir_ + "/prefix", display_.env(), dir_ + "/wineboot.log");
    else
        prefix_ = WinePrefix::copyOfPrepared(workDir(), dir_ + "/prefix", display_.env());

    RunResult unzip = run({"unzip", "-q", zipPath(), "-d", prefix_.driveC()});
    // A failed assertion leaves SetUp here with the broker not yet started. GoogleTest then skips
    // the test body but still calls TearDown.
    ASSERT_EQ(unzip.status, 0) << unzip.output;
    appDir_ = prefix_.driveC() + "/ZemtoMqtt";
    ASSERT_TRUE(fileExists(appDir_ + "/ZemtoMqtt.exe"));
    makeDirs(prefix_.driveC() + "/Pask");
    RunResult cp = run({"cp", paskExe(), prefix_.driveC() + "/Pask/pask.exe"});
    ASSERT_EQ(cp.status, 0) << cp.output;

    if (!brokerPassword().empty())
        broker_.setPassword(brokerPassword());
    if (wantsTlsBroker()) {
        ca_ = makeCa(dir_ + "/ca", "ZemtoMqtt test CA");
        TlsListener tls;
        tls.ca = ca_;
        // Called after the CA is filled in, so an override sees the default listener and can
        // replace any part of it before the broker starts.
        configureTls(&tls);
        broker_.start(dir_ + "/broker", &tls);
    } else {
        broker_.start(dir_ + "/broker");
    }
}

void WindowsRun::TearDown()
{
    if (HasFailure()) {
        // What the person at the PC would have seen when it went wrong.
        try {
            // Comes before the shutdown below, while the windows are still on the screen. A
            // failing screenshot is swallowed so that the report and the shutdown still happen.
            display_.screenshot(dir_ + "/at-failure.png");
        } catch (const std::exception &) {
        }
        std::cerr << "test folder: " << dir_ << "\n--- windows ---\n"
                  << run({"xwininfo", "-root", "-tree"}, display_.env(), Seconds{30}).output
                  << "--- zemto.log ---\n" << zemtoLog()
                  << "--- broker.log ---\n" << broker_.log();
    }
    // Windows programs go first, while their display and broker still exist. The prefix folder can
    // be deleted only after its wineserver has ended, as the server writes into it.
    prefix_.shutDown(display_.env());
    broker_.stop();
    display_.stop();
    // A prefix takes the best part of a gigabyte, and a run holds two dozen:
    // only a failed test's is kept, to be looked into.
    if (!HasFailure() && !prefix_.path().empty())
        removeTree(prefix_.path());
}

EnvChanges WindowsRun::wineEnv(bool brokerInEnvironment) const
{
    EnvChanges e = prefix_.env(display_.env());
    // prefix_.env has already marked these variables for removal, so without this block the child
    // sees none of them, even if the test runner has them set.
    if (brokerInEnvironment) {
        e["ZEMTOMQTT_HOST"] = broker_.address();
        e["ZEMTOMQTT_USER"] = broker_.user();
        e["ZEMTOMQTT_PASSWORD"] = broker_.password();
    }
    return e;
}

Child WindowsRun::startZemto(const std::vector<std::string> &args, bool brokerInEnvironment)
{
    std::vector<std::string> argv = {kWine, appDir_ + "/ZemtoMqtt.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Child::start(argv, wineEnv(brokerInEnvironment), appDir_, zemtoLogPath());
}

Child WindowsRun::startZemtoLongIdle(const std::vector<std::string> &args)
{
    std::string exe = appDir_ + "/ZemtoMqttLongIdle.exe";
    RunResult r = run({"cp", ZEMTO_E2E_LONG_IDLE_EXE, exe}, {});
    if (r.status != 0)
        throw std::runtime_error("cannot copy " ZEMTO_E2E_LONG_IDLE_EXE ": " + r.output);
    std::vector<std::string> argv = {kWine, exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return Child::start(argv, wineEnv(), appDir_, zemtoLogPath());
}

Child WindowsRun::startPask(const std::string &quitFile)
{
    // The counter gives each instance its own marker file, so the second one is not taken for
    // ready because of the first one's marker.
    std::string ready = dir_ + "/pask-" + std::to_string(++paskCount_) + ".ready";
    std::string paskDir = prefix_.driveC() + "/Pask";
    // Drive Z: is the Unix root in every prefix.
    Child c = Child::start({kWine, paskDir + "/pask.exe", quitFile.empty() ? "-" : "Z:" + quitFile,
                            "Z:" + ready},
                           wineEnv(), paskDir, dir_ + "/pask.log");
    // The wait also ends when the process exits, so a crash is reported at once and not after
    // kStartLimit. A program that wrote its marker but has already ended counts as failed too.
    if (!waitUntil([&] { return fileExists(ready) || !c.running(); }, kStartLimit) || !c.running())
        throw std::runtime_error("pask.exe did not start: " + c.describe());
    return c;
}

::testing::AssertionResult WindowsRun::bringLinkUp(Remote &remote) const
{
    remote.publish(deviceTopic(kDevice, "link"), "true");
    if (!waitForLog("mqtt: link = true (retain=0)\n"))
        return ::testing::AssertionFailure() << "the link report was not logged\n" << zemtoLog();
    // Published only after the link line has been logged, so the probe's own line shows that the
    // program handled a further message after the link report.
    remote.publish(deviceTopic(kDevice, "probe"), "1");
    if (!waitForLog("mqtt: message kobrel/device/" + std::string(kDevice) + "/probe = 1\n"))
        return ::testing::AssertionFailure() << "the probe was not logged\n" << zemtoLog();
    return ::testing::AssertionSuccess();
}

// Each poll reads the whole file again, so text logged before the call counts as found.
bool WindowsRun::waitForText(const std::string &path, const std::string &text, Seconds limit) const
{
    return waitUntil([&] { return readFile(path).find(text) != std::string::npos; }, limit);
}

}  // namespace e2e
