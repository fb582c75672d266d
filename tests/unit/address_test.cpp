// Telling an address from a name: the certificate check compares an address
// with the certificate's IP entries and a name with its DNS names.
#include <gtest/gtest.h>
#include <string.h>

#include "host/host.h"

TEST(Address, AnAddressIsReadAsOneAndEverythingElseIsAName)
{
    struct {
        const char *text;
        int length;  // 0: a name
        unsigned char first, last;
    } cases[] = {
        {"127.0.0.1", 4, 127, 1},
        {"192.168.10.254", 4, 192, 254},
        {"::1", 16, 0, 1},
        {"fe80::1:2", 16, 0xfe, 2},
        {"::ffff:10.0.0.7", 16, 0, 7},
        {"mqtt.example.org", 0, 0, 0},
        {"localhost", 0, 0, 0},
        {"1.2.3", 0, 0, 0},  // the short forms inet_aton would take are names
        {"0x7f.0.0.1", 0, 0, 0},
        {"256.0.0.1", 0, 0, 0},
        {"127.0.0.1 ", 0, 0, 0},
        {"[::1]", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto &c : cases) {
        unsigned char out[16];
        memset(out, 0xAA, sizeof out);
        int n = hostParseAddress(c.text, out);
        EXPECT_EQ(n, c.length) << c.text;
        if (n > 0) {
            EXPECT_EQ(out[0], c.first) << c.text;
            EXPECT_EQ(out[n - 1], c.last) << c.text;
        }
    }
}
