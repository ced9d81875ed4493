/*
 * Checks two helpers for writing XML: one escapes text, the other builds a whole duration
 * attribute with its leading space, or an empty string when there is no usable duration.
 */
#include "Platform/XmlText.h"

#include <cmath>

#include <gtest/gtest.h>

namespace vistagon {
namespace {

TEST(XmlTextTest, EscapesMarkupAndDropsControlCharacters) {
    // The explicit length of 11 keeps the text after the embedded NUL. An invalid byte becomes
    // U+FFFD.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Tom & Jerry <1>", "Tom &amp; Jerry &lt;1&gt;"},
        {"\"quoted\" 'single'", "&quot;quoted&quot; &apos;single&apos;"},
        {std::string_view("a\0b\x01\x1f\tc\nd\re", 11), "ab\tc\nd\re"},
        {"Caf\xc3\xa9", "Caf\xc3\xa9"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        {"&amp;", "&amp;amp;"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(xmlEscaped(text), escaped) << text;
}

TEST(XmlTextTest, DurationAttributeFromRoundedMilliseconds) {
    // Rounding comes before the split into fields: 59.9999 s becomes 60000 ms and so 0:01:00.000,
    // never 60 in the seconds field.
    const std::pair<std::optional<double>, std::string_view> cases[] = {
        {5025.5, " duration=\"1:23:45.500\""},
        {0.0, " duration=\"0:00:00.000\""},
        {59.9999, " duration=\"0:01:00.000\""},
        {3599.9999, " duration=\"1:00:00.000\""},
        {36000.25, " duration=\"10:00:00.250\""},
        {9'999'999.0, " duration=\"2777:46:39.000\""},
        {10'000'000.0, ""},
        {std::nan(""), ""},
        {INFINITY, ""},
        {std::nullopt, ""},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(durationAttribute(seconds), text) << seconds.value_or(-1);
}

}  // namespace
}  // namespace vistagon
