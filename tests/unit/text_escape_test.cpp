// Broker text made safe for the console.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "host/text_escape.h"

// The escaped form in a buffer of exactly the bound its callers size theirs
// by, so that a write past it shows under the address sanitizer.
static std::string escapeControl(const char *text, size_t len)
{
    std::string out(ESCAPED_SIZE_MAX(len), '\0');
    size_t n = escapeControlInto(&out[0], text, len);
    EXPECT_LE(n, ESCAPED_SIZE_MAX(len));
    out.resize(n);
    return out;
}

TEST(EscapeControl, ControlBytesBecomeVisibleEverythingElseStays)
{
    struct {
        std::string in, out;
    } cases[] = {
        {"kobrel/device/R61/link", "kobrel/device/R61/link"},
        {"", ""},
        {"a\nb", "a\\x0Ab"},
        {"\r[2026-01-01 00:00:00.000] fake", "\\x0D[2026-01-01 00:00:00.000] fake"},
        {"\x1b[2J\x7f", "\\x1B[2J\\x7F"},
        {"\x01\x1f", "\\x01\\x1F"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},  // bytes above 0x9F are not control bytes
        {" ~", " ~"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(escapeControl(c.in.data(), c.in.size()), c.out) << c.in;
}

TEST(EscapeControl, C1ControlsBecomeVisibleValidUtf8Stays)
{
    struct {
        const char *label;
        std::string in, out;
    } cases[] = {
        {"euro sign", "\xe2\x82\xac 5", "\xe2\x82\xac 5"},
        {"U+00A0, the first after the C1 block", "\xc2\xa0", "\xc2\xa0"},
        {"U+00FF", "\xc3\xbf", "\xc3\xbf"},
        {"U+07FF, U+0800, U+FFFD", "\xdf\xbf\xe0\xa0\x80\xef\xbf\xbd", "\xdf\xbf\xe0\xa0\x80\xef\xbf\xbd"},
        {"four bytes: U+1F600, U+10FFFF", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
        {"U+0080 and U+009F", "\xc2\x80|\xc2\x9f", "\\xC2\\x80|\\xC2\\x9F"},
        {"U+009B (CSI) and U+0085 (NEL)", "\xc2\x9b" "2J\xc2\x85", "\\xC2\\x9B" "2J\\xC2\\x85"},
        {"lone C1 bytes", "\x9b" "2J\x80\x85\x9f", "\\x9B" "2J\\x80\\x85\\x9F"},
        {"continuation bytes after ASCII", "a\x82\xac", "a\\x82\xac"},
        {"sequence cut short", "\xe2\x82", "\xe2\\x82"},
        {"sequence cut by ASCII", "\xe2\x82z", "\xe2\\x82z"},
        {"overlong NUL", "\xc0\x80", "\xc0\\x80"},
        {"overlong three bytes", "\xe0\x80\x9b", "\xe0\\x80\\x9B"},
        {"surrogate", "\xed\xa0\x80", "\xed\xa0\\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80"},
        {"C2 before a C1 sequence", "\xc2\xc2\x9b", "\xc2\\xC2\\x9B"},
        {"bytes never in UTF-8", "\xfe\xff\xf8", "\xfe\xff\xf8"},
        {"C0 and C1 together", "\x1b\x9b\xc2\x9b", "\\x1B\\x9B\\xC2\\x9B"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(escapeControl(c.in.data(), c.in.size()), c.out) << c.label;
}
