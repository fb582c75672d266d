// The console control events' lines and answers.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "fakes/fake_host.h"
#include "host/ctrl_handler.h"

static const char PREFIX[] = "[2026-12-31 07:05:09.042] ";

class CtrlHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { fakeHostReset(); }
};

TEST_F(CtrlHandlerTest, EachEventHasItsLineAndAnswer)
{
    struct {
        unsigned long event;
        const char *line;  // NULL: nothing written
        bool handled;
    } cases[] = {
        {0, "ctrl-c event\n\n", true},
        {1, "ctrl-break event\n\n", false},
        {2, "ctrl-close event\n\n", true},
        {3, NULL, false},
        {4, NULL, false},
        {5, "ctrl-logoff event\n\n", false},
        {6, "ctrl-shutdown event\n\n", true},
        {7, NULL, false},
        {0xFFFFFFFFul, NULL, false},
    };
    for (const auto &c : cases) {
        fakeHost.out.clear();
        EXPECT_EQ(ctrlHandler(c.event), c.handled) << c.event;
        EXPECT_EQ(fakeHost.out, c.line ? std::string(PREFIX) + c.line : std::string()) << c.event;
    }
}
