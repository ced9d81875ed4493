// Tool arguments count only with their JSON type: nothing converts, and numbers past 64 bits are absent.
#include "Vistagon/MCP/MCPArguments.h"

#include <gtest/gtest.h>

namespace vistagon {
namespace {

using Json = nlohmann::json;

// The JSON type decides, not what a text looks like: `"3"` is no integer and `"true"` no boolean.
// A key with the wrong type is treated exactly like a missing one.
TEST(MCPArguments, OnlyTheExpectedTypeCounts) {
    const Json arguments = Json::parse(R"({
        "whole": 3, "whole float": 3.0, "negative": -9223372036854775808, "fraction": 1.5, "digits": "3",
        "too large": 18446744073709551615, "huge": 1e300, "flag": true, "null": null, "text": "true",
        "ids": [1, 2.0, 3], "mixed ids": [1, "2"], "paths": ["/a", "/b"], "mixed paths": ["/a", 2], "empty": []})");
    // A float counts when it is whole, so 3.0 gives 3 and 1.5 gives nothing. The lowest 64-bit
    // value still fits, while 18446744073709551615 is past the signed maximum 9223372036854775807
    // and counts as absent instead of wrapping to -1.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> integers = {
        {"whole", 3},     {"whole float", 3}, {"negative", std::numeric_limits<std::int64_t>::min()},
        {"fraction", {}}, {"digits", {}},     {"too large", {}},
        {"huge", {}},     {"flag", {}},       {"null", {}},
        {"missing", {}},
    };
    for (const auto& [key, expected] : integers)
        EXPECT_EQ(MCPArguments::integer(arguments, key), expected) << key;
    EXPECT_EQ(MCPArguments::boolean(arguments, "flag"), true);
    EXPECT_EQ(MCPArguments::boolean(arguments, "text"), std::nullopt);
    EXPECT_EQ(MCPArguments::string(arguments, "digits"), "3");
    EXPECT_EQ(MCPArguments::string(arguments, "whole"), std::nullopt);

    EXPECT_EQ(MCPArguments::integerList(arguments, "ids"), (std::vector<std::int64_t>{1, 2, 3}));
    // One element of the wrong type discards the whole list, not just that element.
    EXPECT_EQ(MCPArguments::integerList(arguments, "mixed ids"), std::nullopt);
    // An empty list is present and has no elements, which callers can tell from an absent one.
    EXPECT_EQ(MCPArguments::integerList(arguments, "empty"), std::vector<std::int64_t>{});
    EXPECT_EQ(MCPArguments::stringList(arguments, "paths"), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(MCPArguments::stringList(arguments, "mixed paths"), std::nullopt);
    EXPECT_EQ(MCPArguments::stringList(arguments, "text"), std::nullopt);
}

TEST(MCPArguments, SearchTermsAreRunsOfLettersAndNumbers) {
    // Dots, spaces, underscores and hyphens separate terms; case and script are kept. The
    // combining accent U+0301 is itself neither letter nor number, yet it must not split the word.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"The.Office s02e03", {"The", "Office", "s02e03"}},
        {"  Am\u00e9lie  ", {"Am\u00e9lie"}},
        // A decomposed accent stays inside its word.
        {"Ame\u0301lie_2001", {"Ame\u0301lie", "2001"}},
        {"\u0412\u043e\u0439\u043d\u0430-\u0438-\u043c\u0438\u0440",
         {"\u0412\u043e\u0439\u043d\u0430", "\u0438", "\u043c\u0438\u0440"}},
    };
    for (const auto& [query, terms] : cases)
        EXPECT_EQ(MCPArguments::searchTerms({{"query", query}}), terms) << query;
}

TEST(MCPArguments, StreamTitlesAreTheLastNameWithoutItsExtension) {
    EXPECT_EQ(MCPArguments::streamTitle("https://example.com/live/index.m3u8"), "index");
    // The query string is dropped, `%20` becomes a space, and the extension is removed in upper
    // case too.
    EXPECT_EQ(MCPArguments::streamTitle("https://example.com/a%20b/Channel%20One.M3U8?token=1"), "Channel One");
}

}  // namespace
}  // namespace vistagon
