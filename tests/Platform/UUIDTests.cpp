/*
 * Checks that a UUID and its text convert into each other without loss, and that parsing gives
 * nothing for text that is not exactly the hyphenated form. Generated values go through formatting
 * and back, while fixed values pin byte order, letter case and the all-zero default.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "Platform/Regex.h"
#include "Platform/UUID.h"

using vistagon::UUID;

TEST(UUID, RandomUUIDsAreVersion4AndUnique) {
    // The third group opens with the version digit 4. The fourth opens with 8, 9, A or B because
    // the variant sets its top two bits to 10.
    const vistagon::Regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::unordered_set<UUID> seen;
    std::unordered_set<std::string> texts;
    for (int round = 0; round < 5000; ++round) {
        const UUID uuid = UUID::random();
        const std::string text = uuid.uuidString();
        ASSERT_TRUE(form.matches(text)) << text;
        EXPECT_EQ(UUID::parse(text), uuid);
        seen.insert(uuid);
        texts.insert(text);
    }
    EXPECT_EQ(seen.size(), 5000u);
    EXPECT_EQ(texts.size(), 5000u);
}

TEST(UUID, ParsesTheTextualForm) {
    const auto parsed = UUID::parse("e621e1f8-c36c-495a-93FC-0c247a3e6e5f");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(parsed->bytes()[0], 0xE6);
    EXPECT_EQ(parsed->bytes()[15], 0x5F);
    EXPECT_EQ(UUID().uuidString(), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(UUID::parse("00000000-0000-0000-0000-000000000000"), UUID());

    // The entry with the moved hyphen still has 36 characters, so a length check alone would
    // accept it, and “+C” would pass a lenient number parser such as strtol.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF",
                            "E621E1F8-C36C-495A-93FC_0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                            "E621E1F-8C36C-495A-93FC-0C247A3E6E5F", " E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "urn:uuid:E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-+C247A3E6E5F"})
        EXPECT_EQ(UUID::parse(bad), std::nullopt) << bad;
}
