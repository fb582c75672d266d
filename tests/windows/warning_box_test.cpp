// A remote "disconn": the announcement, the real system-modal warning box,
// and the watched program ended only after the person clicked OK.
#include <gtest/gtest.h>

#include "harness/fixture.h"

namespace e2e {
namespace {

TEST_F(WindowsRun, RemoteDisconnWarnsAndEndsBothPaskOnlyAfterOk)
{
    Remote remote(broker_, "remote-side", deviceTopic(kDevice, "#"));
    Child pask1 = startPask();
    Child pask2 = startPask();
    Child zemto = startZemto({kDevice, "pask.exe"});
    ASSERT_TRUE(waitForLog("mqtt: subscribed")) << zemtoLog();

    remote.publish(deviceTopic(kDevice, "action"), "disconn");

    std::string box = display_.waitForWindow(kWarningTitle, kEventLimit);
    ASSERT_FALSE(box.empty()) << "no window titled Warning appeared";
    // MB_SYSTEMMODAL makes the box topmost, which wine tells the X server.
    EXPECT_NE(display_.wmState(box).find("_NET_WM_STATE_ABOVE"), std::string::npos)
        << display_.wmState(box);
    display_.screenshotAround(display_.geometry(box), 48, dir_ + "/warning-box.png");
    display_.screenshot(dir_ + "/warning-screen.png");

    std::string log = zemtoLog();
    EXPECT_NE(log.find("disconnZemto!\n"), std::string::npos) << log;
    EXPECT_NE(log.find("mqtt: publish kobrel/device/R61TB55555/action (7)disconn\r\n"),
              std::string::npos)
        << log;

    // While the box waits for the person, the watched program keeps running.
    EXPECT_TRUE(pask1.running());
    EXPECT_TRUE(pask2.running());
    EXPECT_TRUE(zemto.running());

    ASSERT_TRUE(display_.clickOk(box, kWarningTitle, kEventLimit)) << "the box did not go";

    // Both ended by TerminateProcess with exit code 0; on their own they
    // would have ended with 7.
    ASSERT_TRUE(pask1.waitExit(kEventLimit)) << pask1.describe() << " still runs";
    ASSERT_TRUE(pask2.waitExit(kEventLimit)) << pask2.describe() << " still runs";
    EXPECT_EQ(pask1.exitStatus(), 0);
    EXPECT_EQ(pask2.exitStatus(), 0);
    // Each opened, its image name checked through the handle, ended through
    // it: none is reported as left running.
    EXPECT_EQ(zemtoLog().find("killProcess: cannot end"), std::string::npos) << zemtoLog();
    // The announcement left before the box: the procedure runs in the main
    // loop after the network step, where the library writes a publication
    // at once.  The link report, and the action kept by the broker for
    // whoever subscribes later:
    Message link;
    EXPECT_TRUE(remote.waitFor(deviceTopic(kDevice, "link"), "false", kEventLimit, &link));
    EXPECT_FALSE(link.retained);
    {
        Remote later(broker_, "late-subscriber", deviceTopic(kDevice, "action"));
        Message kept;
        EXPECT_TRUE(later.waitFor(deviceTopic(kDevice, "action"), "disconn", kEventLimit, &kept));
        EXPECT_TRUE(kept.retained);
    }
    // A remote disconnection does not end the run.
    EXPECT_TRUE(zemto.running());
}

}  // namespace
}  // namespace e2e
