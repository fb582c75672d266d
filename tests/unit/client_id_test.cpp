// The client identifier.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>

#include "run/client_id.h"

TEST(ClientId, FitsEveryBrokerStaysTheSameAndTellsRunsAndChecksApart)
{
    // Rows two to four each change one field of the first. The prefixes show what is dropped: the
    // hyphen and the non-ASCII bytes go, and fifteen letters are cut to twelve.
    struct {
        const char *device, *exe, *identity;
        const char *prefix;  // the device's letters and digits
    } cases[] = {
        {"R61TB55555", "pask.exe", "3d1219c7\npc-1", "R61TB55555"},
        {"R61TB55555", "pask.exe", "3d1219c7\npc-2", "R61TB55555"},   // a cloned PC
        {"R61TB55555", "other.exe", "3d1219c7\npc-1", "R61TB55555"},  // another program
        {"R61TB55556", "pask.exe", "3d1219c7\npc-1", "R61TB55556"},
        {"@61TB00000", "pask.exe", "3d1219c7\npc-1", "61TB00000"},
        {"Ger\xc3\xa4t-7", "pask.exe", "3d1219c7\npc-1", "Gert7"},
        {"ABCDEFGHIJKLMNO", "pask.exe", "", "ABCDEFGHIJKL"},
        {"@@@", "pask.exe", "", ""},
        {"R61TB55555", "pask.ex", "e\n3d1219c7\npc-1", "R61TB55555"},  // parts do not run together
    };
    // Holds the identifiers of runs and of checks together, so a clash between the two kinds fails
    // as well.
    std::set<std::string> seen;
    for (const auto &c : cases) {
        char id[CLIENT_ID_SIZE], again[CLIENT_ID_SIZE];
        formatClientId(id, c.device, c.exe, c.identity);
        formatClientId(again, c.device, c.exe, c.identity);
        std::string s = id;
        EXPECT_EQ(s, again) << c.device;
        EXPECT_GE(s.size(), 1u);
        // 23 characters is the longest identifier that MQTT 3.1.1 obliges a broker to accept.
        EXPECT_LE(s.size(), 23u) << s;
        EXPECT_EQ(s.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                  std::string::npos)
            << s;
        EXPECT_EQ(s.rfind(c.prefix, 0), 0u) << s;
        // For the device "@@@" the prefix is empty, so the identifier is the hash alone.
        EXPECT_EQ(s.size(), strlen(c.prefix) + CLIENT_ID_HASH_CHARS) << s;
        EXPECT_TRUE(seen.insert(s).second) << "two runs share " << s;

        // A check's: as stable and as safe for every broker, never one of
        // a run, and still showing the device.
        char check[CLIENT_ID_SIZE], checkAgain[CLIENT_ID_SIZE];
        formatCheckClientId(check, c.device, c.exe, c.identity);
        formatCheckClientId(checkAgain, c.device, c.exe, c.identity);
        std::string k = check;
        EXPECT_EQ(k, checkAgain) << c.device;
        EXPECT_LE(k.size(), 23u) << k;
        EXPECT_EQ(k.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                  std::string::npos)
            << k;
        EXPECT_EQ(k.rfind(c.prefix, 0), 0u) << k;
        EXPECT_EQ(k.substr(k.size() - 3), "chk") << k;
        // The part before "chk" is cut to 20 characters so that the whole stays within 23: a
        // prefix and hash of 21 would give 20 + 3.
        EXPECT_EQ(k.size(), std::min<size_t>(strlen(c.prefix) + CLIENT_ID_HASH_CHARS, 20) + 3) << k;
        EXPECT_TRUE(seen.insert(k).second) << "a check shares " << k;
        // Not the run's identifier with its end replaced: the hash differs.
        size_t kept = std::min<size_t>(s.size(), 20);
        // Compared over the length both have in common. The device's part is the same in both, so
        // the difference has to come from the hash.
        EXPECT_NE(k.substr(0, kept), s.substr(0, kept)) << k << " " << s;
    }
}
