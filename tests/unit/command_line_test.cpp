// The command line: a run's two arguments, and the words that ask for
// something else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/command_line.h"
#include "messaging/program_state.h"

TEST(CommandLine, AcceptsExactlyTwoArgumentsThatFitAndLeavesStateOtherwise)
{
    // Pairs around the two limits: 15 and 255 characters are still taken, 16 and 256 are refused.
    std::string long15(15, 'D'), long16(16, 'D'), exe255(255, 'e'), exe256(256, 'e');
    // Besides the count and the lengths, the rows refuse empty arguments and devices holding '/',
    // '+' or '#', which separate levels or act as wildcards in MQTT topics. Control characters and
    // bytes that are not UTF-8 are refused too, while a valid non-ASCII letter passes.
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
        // A null ends the array as it does for main, and the count passed below leaves it out: two
        // arguments make four entries and an argc of 3.
        argv.push_back(nullptr);
        // A marker text, so that a refused command line that wrote to either buffer, even just the
        // first, is noticed.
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

// Only these few ask for something else than a run; every other command
// line stays a run's, the wrong ones with their box and defaults.
TEST(CommandLine, OnlyALoneVersionOrHelpAndACheckOfTwoArgumentsAreNoRun)
{
    // The words count only in their exact spelling, in first place and with the right number of
    // arguments; a row that misses one of these is a run.
    struct {
        std::vector<std::string> args;  // without the program name
        CommandLineMode mode;
    } cases[] = {
        {{"--version"}, COMMAND_VERSION},
        {{"--help"}, COMMAND_HELP},
        {{"--check", "R61TB55555", "pask.exe"}, COMMAND_CHECK},
        // A check's own two arguments are checked by parseCommandLine.
        {{"--check", "", ""}, COMMAND_CHECK},
        {{"R61TB55555", "pask.exe"}, COMMAND_RUN},
        {{}, COMMAND_RUN},
        {{"--check"}, COMMAND_RUN},
        {{"--check", "R61TB55555"}, COMMAND_RUN},
        {{"--check", "R61TB55555", "pask.exe", "extra"}, COMMAND_RUN},
        {{"--version", "pask.exe"}, COMMAND_RUN},
        {{"--help", "--help"}, COMMAND_RUN},
        {{"R61TB55555", "--check", "pask.exe"}, COMMAND_RUN},
        {{"-version"}, COMMAND_RUN},
        {{"--Version"}, COMMAND_RUN},
        {{"--versions"}, COMMAND_RUN},
        {{"-h"}, COMMAND_RUN},
    };
    for (const auto &c : cases) {
        std::vector<const char *> argv{"ZemtoMqtt"};
        for (const auto &a : c.args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        // Joins the whole row, since the first argument alone would not tell the "--check" rows
        // apart.
        std::string label;
        for (const auto &a : c.args)
            label += a + " ";
        EXPECT_EQ(commandLineMode((int)argv.size() - 1, argv.data()), c.mode) << label;
    }

    // The check's device and program go by the run's rules.
    const char *check[] = {"ZemtoMqtt", "--check", "R61/B55555", "pask.exe", nullptr};
    char device[DEVICE_ID_MAX + 1] = "untouched";
    char exe[EXE_NAME_MAX + 1] = "untouched";
    // Passing check + 1 puts "--check" where the program's name stands, so the parser sees an
    // ordinary run of two arguments. The slash in the device then has it refused.
    EXPECT_FALSE(parseCommandLine(3, check + 1, device, exe));
    check[2] = "R61TB55555";
    // An assertion that stops the test, because the comparisons below need filled buffers.
    ASSERT_TRUE(parseCommandLine(3, check + 1, device, exe));
    EXPECT_STREQ(device, "R61TB55555");
    EXPECT_STREQ(exe, "pask.exe");
}
