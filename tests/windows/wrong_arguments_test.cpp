// A wrong command line: the "Error Parameter!" box first, then the usage
// lines and a run with the default device.
#include <gtest/gtest.h>

#include <ostream>

#include <vector>

#include "harness/fixture.h"

namespace e2e {
namespace {

struct ArgumentsCase {
    const char *name;
    std::vector<std::string> args;
};

// Named in test listings by its case name.
std::ostream &operator<<(std::ostream &out, const ArgumentsCase &c) { return out << c.name; }

class WrongArguments : public WindowsRun, public ::testing::WithParamInterface<ArgumentsCase> {};

TEST_P(WrongArguments, BoxFirstThenRunsWithTheDefaultDevice)
{
    Child zemto = startZemto(GetParam().args);

    std::string box = display_.waitForWindow("^ZemtoMqtt$", kStartLimit);
    ASSERT_FALSE(box.empty()) << "no window titled ZemtoMqtt appeared\n" << zemtoLog();
    // A plain box, not a system-modal one.
    EXPECT_EQ(display_.wmState(box).find("_NET_WM_STATE_ABOVE"), std::string::npos);
    // Nothing else happens before the person has dismissed it.
    EXPECT_EQ(zemtoLog(), "");
    EXPECT_TRUE(zemto.running());

    ASSERT_TRUE(display_.clickOk(box, "^ZemtoMqtt$", kEventLimit));
    ASSERT_TRUE(waitForLog("mqtt: subscribed")) << zemtoLog();
    std::string log = zemtoLog();
    size_t error = log.find("] Error Parameter!\n");
    size_t usage = log.find("] ZemtoMqtt R61TB55555 pask.exe\n");
    size_t start = log.find("] ZemtoMqtt @61TB00000 pask.exe\n");
    size_t topic = log.find("] mqttTopic: kobrel/device/@61TB00000/+\n");
    ASSERT_NE(error, std::string::npos) << log;
    ASSERT_NE(usage, std::string::npos) << log;
    ASSERT_NE(start, std::string::npos) << log;
    ASSERT_NE(topic, std::string::npos) << log;
    EXPECT_LT(error, usage);
    EXPECT_LT(usage, start);
    EXPECT_LT(start, topic);
    EXPECT_TRUE(zemto.running());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, WrongArguments,
    ::testing::Values(ArgumentsCase{"None", {}}, ArgumentsCase{"One", {"R61TB55555"}},
                      ArgumentsCase{"Three", {"R61TB55555", "pask.exe", "extra"}},
                      ArgumentsCase{"DeviceIdTooLong", {"R61TB55555ABCDEF", "pask.exe"}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
