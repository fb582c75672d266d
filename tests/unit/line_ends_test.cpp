// The console's own line ends for a Windows console window.
#include <gtest/gtest.h>

#include <string>

#include "host/line_ends.h"

TEST(ConsoleLineEnds, BareLineFeedsGainACarriageReturnAndNothingElseChanges)
{
    struct {
        std::string in, out;
    } cases[] = {
        {"exit\n", "exit\r\n"},
        {"mqtt: subscribed (mid: 1): 0\r\n", "mqtt: subscribed (mid: 1): 0\r\n"},
        {"ctrl-c event\n\n", "ctrl-c event\r\n\r\n"},
        {"\n", "\r\n"},
        {" 2", " 2"},
        {"a\rb\r\r\nc", "a\rb\r\r\nc"},
        {"Z\xc3\xbcrich \xe2\x82\xac\n", "Z\xc3\xbcrich \xe2\x82\xac\r\n"},
        {std::string("nul\0byte\n", 9), std::string("nul\0byte\r\n", 10)},
        {"\n\n\n", "\r\n\r\n\r\n"},  // the most a line can grow
        {"", ""},
    };
    for (const auto &c : cases) {
        // Exactly the bound the console sizes its buffer by.
        std::string out(CONSOLE_LINE_SIZE_MAX(c.in.size()), '\0');
        out.resize(withConsoleLineEnds(&out[0], c.in.data(), c.in.size()));
        EXPECT_EQ(out, c.out) << c.in;
    }
}
