// Looking for any of a few characters in a text.
#include <gtest/gtest.h>

#include "host/text_scan.h"

TEST(TextScan, TheFirstCharacterOfTheSetOrNone)
{
    struct {
        const char *text, *set;
        long at;  // -1: none
    } cases[] = {
        {"R61TB55555", "/+#", -1},
        {"R61/B5#", "/+#", 3},
        {"#", "/+#", 0},
        {"line\r\n", "\r\n", 4},
        {"", "/+#", -1},
        {"abc", "", -1},
        {"Ger\xc3\xa4t+", "+", 6},
        {"a\xc3\xa4", "\xa4", 2},
    };
    for (const auto &c : cases) {
        const char *found = findAnyOf(c.text, c.set);
        EXPECT_EQ(found ? found - c.text : -1, c.at) << c.text << " / " << c.set;
    }
}
