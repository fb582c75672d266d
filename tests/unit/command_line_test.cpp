// The two arguments of the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/command_line.h"
#include "messaging/program_state.h"

TEST(CommandLine, AcceptsExactlyTwoArgumentsThatFitAndLeavesStateOtherwise)
{
    std::string long15(15, 'D'), long16(16, 'D'), exe255(255, 'e'), exe256(256, 'e');
    struct {
        std::vector<std::string> args;  // without the program name
        bool ok;
    } cases[] = {
        {{"R61TB55555", "pask.exe"}, true},
        {{long15, exe255}, true},
        {{"@61TB00000", "C:\\Program Files\\pask.exe"}, true},
        {{}, false},
        {{"R61TB55555"}, false},
        {{"R61TB55555", "pask.exe", "extra"}, false},
        {{long16, "pask.exe"}, false},
        {{"R61TB55555", exe256}, false},
        {{"", "pask.exe"}, false},
        {{"R61TB55555", ""}, false},
        {{"R61/B55555", "pask.exe"}, false},
        {{"R61+", "pask.exe"}, false},
        {{"R61#", "pask.exe"}, false},
        {{"Ger\xc3\xa4t", "pask.exe"}, true},
        {{"R61\x1b[2J", "pask.exe"}, false},
        {{"R61\tTB", "pask.exe"}, false},
        {{"R61\xff\xfe", "pask.exe"}, false},
    };
    for (const auto &c : cases) {
        std::vector<const char *> argv{"ZemtoMqtt"};
        for (const auto &a : c.args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        char device[DEVICE_ID_MAX + 1] = "untouched";
        char exe[EXE_NAME_MAX + 1] = "untouched";
        bool ok = parseCommandLine((int)argv.size() - 1, argv.data(), device, exe);
        std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(ok, c.ok) << label;
        if (c.ok) {
            EXPECT_EQ(device, c.args[0]);
            EXPECT_EQ(exe, c.args[1]);
        } else {
            EXPECT_STREQ(device, "untouched") << label;
            EXPECT_STREQ(exe, "untouched") << label;
        }
    }
}
