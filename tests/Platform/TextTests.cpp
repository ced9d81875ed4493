#include <gtest/gtest.h>

#include "Platform/Text.h"

namespace text = vistagon::text;

TEST(Text, CapitalizedWords) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"eng", "Eng"},
        {"RUS", "Rus"},
        {"forced", "Forced"},
        {"pt-br", "Pt-br"},
        {"ÉLAN éte", "Élan Éte"},
        {"", ""},
        {"  two\tWORDS\nthree\r\nfour  ", "  Two\tWords\nThree\r\nFour  "},
        {"o'neil mcdonald", "O'neil Mcdonald"},
        {"(eng)", "(eng)"},
        {"ΟΔΟΣ", "Οδος"},
        {"ǆemal", "ǅemal"},
        {"istanbul IŞIK", "Istanbul Işik"},
        {"42nd STREET", "42nd Street"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(text::capitalizedWords(input), expected) << input;
}
