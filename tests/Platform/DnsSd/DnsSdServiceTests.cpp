/*
 * Fixes the text rules of service discovery, without a network or a daemon: how TXT entries are
 * read, looked up and refused, and how names are shortened or numbered after a collision. Both
 * limits count bytes, not characters: 255 for a TXT entry and 63 for a name.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/DnsSd/DnsSdService.h"

using namespace vistagon;

TEST(TxtRecord, ReadsWireStringsByKeyWithoutRegardToCase) {
    const auto record = TxtRecord::fromStrings({"id=abc", "FN=", "flag", "=orphan", "id=second", "md=a=b"});
    EXPECT_EQ(record.entries().size(), 5u) << "an empty key is skipped";
    // A bare key and a missing one both give no value; only contains() tells them apart.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"id", "abc"},  // the first entry of a key counts
        {"fn", ""},     // present and empty
        {"Flag", std::nullopt},
        {"md", "a=b"},  // only the first "=" splits
        {"missing", std::nullopt},
    };
    for (const auto& [key, value] : cases)
        EXPECT_EQ(record.value(key), value) << key;
    EXPECT_TRUE(record.contains("flag"));
    EXPECT_TRUE(record.contains("fn"));
    EXPECT_FALSE(record.contains("missing"));
    // Written back in the given order and spelling. The second "id" is kept although lookups
    // ignore it.
    EXPECT_EQ(record.strings(), (std::vector<std::string>{"id=abc", "FN=", "flag", "id=second", "md=a=b"}));
}

TEST(TxtRecord, RefusesEntriesTheWireCannotCarry) {
    // The key, the "=" and the value count together: "id=" and 253 bytes make 256, one too many. A
    // key without a value has no "=" and is too long at 256 by itself.
    const std::vector<std::pair<std::string, std::optional<std::string>>> refused = {
        {"", "x"}, {"a=b", "x"}, {"tab\t", "x"}, {"id", std::string(253, 'x')}, {std::string(256, 'k'), std::nullopt}};
    for (const auto& [key, value] : refused) {
        TxtRecord record;
        EXPECT_THROW(record.add(key, value), DnsSdError) << key;
    }
    TxtRecord longest;
    longest.add("id", std::string(252, 'x'));  // "id=" and 252 bytes: exactly 255
    longest.add(std::string(255, 'k'), std::nullopt);
    EXPECT_EQ(longest.entries().size(), 2u);
}

TEST(DnsSdNames, CollisionNamesCountUpAndStayWithinTheLimit) {
    const std::string sixtyThree(63, 'a');
    const std::string accented = std::string(61, 'a') + "é";  // 63 bytes ending in a two-byte character
    // Only a number that continues a count is raised. "#0", "#x" and a bare "#" belong to the
    // name, which gets " #2" added. That suffix takes three bytes, so a name of 63 is first cut to
    // 60.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Studio", "Studio #2"},
        {"Studio #2", "Studio #3"},
        {"Studio #9", "Studio #10"},
        {"Studio #0", "Studio #0 #2"},
        {"Studio #x", "Studio #x #2"},
        {"Studio #", "Studio # #2"},
        {sixtyThree, std::string(60, 'a') + " #2"},
        {accented, std::string(60, 'a') + " #2"},
    };
    for (const auto& [name, next] : cases)
        EXPECT_EQ(DnsSd::alternativeServiceName(name), next) << name;

    EXPECT_EQ(DnsSd::fittingServiceName(std::string(70, 'b')), std::string(63, 'b'));
    // This name has 64 bytes, and a cut at 63 would fall inside the two-byte character, so the
    // whole character goes and 62 remain.
    EXPECT_EQ(DnsSd::fittingServiceName(std::string(62, 'b') + "é"), std::string(62, 'b'))
        << "a character is never cut in half";
    EXPECT_EQ(DnsSd::fittingServiceName("Studio"), "Studio");
}
