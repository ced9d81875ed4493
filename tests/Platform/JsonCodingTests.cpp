/*
 * Pins down how JSON text is written and read and how strictly values are converted. The tests go
 * from whole documents (key order, slash escaping, bad UTF-8, nesting depth) to single values:
 * dates in two notations, unions stored as one-key objects, and typed readers. The readers come in
 * families that differ in how they fail: the `require` ones throw DecodingError, while the
 * `optional` ones return nothing. Encoding refuses what JSON cannot express, but repairs bad bytes
 * rather than failing on them.
 */
#include "Platform/JsonCoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace JsonCoding = vistagon::JsonCoding;
using JsonCoding::Json;
using namespace std::chrono_literals;

TEST(JsonCoding, EncodesCompactWithSortedKeysAndOptionalSlashEscaping) {
    // The keys are given out of order on purpose: zebra, link, array must come out as array, link,
    // zebra.
    const Json value = {{"zebra", 1}, {"link", "http://host/a b/é"}, {"array", {1.5, true, nullptr}}};
    EXPECT_EQ(JsonCoding::encode(value), R"({"array":[1.5,true,null],"link":"http://host/a b/é","zebra":1})");
    EXPECT_EQ(JsonCoding::encode(value, {.escapeSlashes = true}),
              R"({"array":[1.5,true,null],"link":"http:\/\/host\/a b\/é","zebra":1})");
    // Quote, backslash and newline are escaped with or without the option; the slash gets its own
    // backslash without disturbing the one that follows it.
    EXPECT_EQ(JsonCoding::encode(Json::array({"/", "a\"/\\b\n"}), {.escapeSlashes = true}), R"(["\/","a\"\/\\b\n"])");
    // Escaped slashes read back as plain ones.
    EXPECT_EQ(JsonCoding::decode(R"(["\/Movies\/a"])"), Json::array({"/Movies/a"}));
}

TEST(JsonCoding, RefusesNonFiniteNumbersOnEncode) {
    // JSON has no notation for NaN or the infinities. The second check hides the number in an
    // object inside an array inside an object, so the search must reach every level.
    for (double number :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(JsonCoding::encode(number), vistagon::UserError) << number;
        EXPECT_THROW(JsonCoding::encode(Json{{"deep", Json::array({1, Json{{"x", number}}})}}), vistagon::UserError);
    }
}

TEST(JsonCoding, InvalidUtf8IsReplacedNotFatal) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // U+FFFD, the replacement character, in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    // The count of replacements matters. E2 9C is a sound start of a three-byte character, so
    // cutting it short costs one; C0 can begin nothing, so C0 AF costs two; ED may not be followed
    // by A0, so each of its three bytes is replaced alone. The literals are split after a hex
    // escape because a following "b" would be read as one more hex digit.
    for (const auto& [input, expected] : std::vector<Case>{
             {"plain é ✓ 😀", "plain é ✓ 😀"},
             {"a\xFF"
              "b",
              "a" + fffd + "b"},
             {"\xC3", fffd},  // cut short at the end
             {"\xE2\x9C"
              "x",
              fffd + "x"},                                     // one replacement for the maximal ill-formed part
             {"\xC0\xAF", fffd + fffd},                        // overlong
             {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
             {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
             {"\x80\x80", fffd + fffd},
         })
        EXPECT_EQ(JsonCoding::replacingInvalidUtf8(input), expected) << input;

    // Each of the two bad bytes becomes one replacement, and the object around them still reads.
    EXPECT_EQ(JsonCoding::decode("{\"name\":\"TV \xFF\xFE\"}"), Json({{"name", "TV " + fffd + fffd}}));
    // Output does not throw either, for a value that was built with bad bytes.
    EXPECT_EQ(JsonCoding::encode(Json("a\xFF")), "\"a" + fffd + "\"");
}

TEST(JsonCoding, DecodeRefusesWhatIsNotJson) {
    // 1e400 is well-formed JSON, but it exceeds the largest double, about 1.8e308, and is refused
    // instead of becoming infinity. The object followed by "x" shows that trailing text is an
    // error too.
    for (std::string_view bad : {"", "{", "[1,]", "nul", "{\"a\":1}x", "1e400", "[-1e999]", "'text'"})
        EXPECT_THROW(JsonCoding::decode(bad), JsonCoding::DecodingError) << bad;
    EXPECT_EQ(JsonCoding::tryDecode("{"), std::nullopt);

    // Nesting up to the limit reads whole; one level more is refused.
    const auto nested = [](int depth) { return std::string(depth, '[') + "7" + std::string(depth, ']'); };
    // nested(2) gives "[[7]]": the depth counts the arrays, not the number inside them, so exactly
    // maximumDepth brackets are still accepted.
    EXPECT_THROW(JsonCoding::decode(nested(JsonCoding::maximumDepth + 10)), JsonCoding::DecodingError);
    EXPECT_THROW(JsonCoding::decode(nested(JsonCoding::maximumDepth + 1)), JsonCoding::DecodingError);
    const auto deepest = JsonCoding::decode(nested(JsonCoding::maximumDepth));
    EXPECT_EQ(JsonCoding::encode(deepest), nested(JsonCoding::maximumDepth));
}

TEST(JsonCoding, ReferenceDatesReadIntegersAndDoubles) {
    const JsonCoding::Date reference = std::chrono::sys_days(std::chrono::year(2001) / 1 / 1);
    // These dates count seconds from the start of 2001, and the offset is the distance from 1970
    // to it: 978307200 seconds.
    EXPECT_EQ(reference.time_since_epoch(), std::chrono::seconds(JsonCoding::referenceDateOffset));

    EXPECT_EQ(JsonCoding::encodeReferenceDate(reference + 1500ms), Json(1.5));
    // A whole number of seconds is still written with a fraction, since the value is stored as a
    // double.
    EXPECT_EQ(JsonCoding::encode(JsonCoding::encodeReferenceDate(reference - 2s)), "-2.0");
    EXPECT_EQ(JsonCoding::requireReferenceDate(Json(0)), reference);
    EXPECT_EQ(JsonCoding::requireReferenceDate(Json(1.5)), reference + 1500ms);
    // 787708800 seconds are 9117 days: 8766 from 2001 to 2025 and 351 more to 18 December.
    EXPECT_EQ(JsonCoding::requireReferenceDate(JsonCoding::decode("787708800")),
              JsonCoding::Date(std::chrono::sys_days(std::chrono::year(2025) / 12 / 18)));
    // Near 7.9e8 neighbouring doubles lie about 0.12 microseconds apart, so the nanoseconds cannot
    // survive the round trip and the check allows less than one microsecond.
    const auto precise = reference + 787708800s + 123456789ns;
    EXPECT_LT(std::chrono::abs(JsonCoding::requireReferenceDate(JsonCoding::encodeReferenceDate(precise)) - precise),
              1us);
    // A numeric string and a boolean are not converted; 1e300 is a number but lies far beyond the
    // clock.
    for (const Json& bad : {Json("0"), Json(true), Json(nullptr), Json(1e300)})
        EXPECT_THROW(JsonCoding::requireReferenceDate(bad), JsonCoding::DecodingError) << bad;
}

// A date reads only when both the seconds converted to clock ticks and the whole time since 1970 fit the clock:
// -9.6e9 lies within the clock's range once the offset is added, but its own ticks do not.
TEST(JsonCoding, ReferenceDatesBeyondTheClocksRangeAreRefused) {
    const JsonCoding::Date reference = std::chrono::sys_days(std::chrono::year(2001) / 1 / 1);
    EXPECT_EQ(JsonCoding::requireReferenceDate(Json(-978307200)), JsonCoding::Date{});
    EXPECT_EQ(JsonCoding::requireReferenceDate(Json(-9.2e9)), reference - 9'200'000'000s);
    // With a clock of 64-bit nanoseconds the end lies near 9.22e9 seconds after 1970. 8.2e9 plus
    // the offset of about 0.98e9 gives 9.18e9 and fits; 8.3e9 gives 9.28e9 and does not.
    EXPECT_EQ(JsonCoding::requireReferenceDate(Json(8.2e9)), reference + 8'200'000'000s);
    for (double far : {-9.6e9, -9.3e9, -1e19, 8.3e9, 9.6e9, 1e19})
        EXPECT_THROW(JsonCoding::requireReferenceDate(Json(far)), JsonCoding::DecodingError) << far;
}

TEST(JsonCoding, Iso8601DatesAreWholeSecondsInUtcAndReadStrictly) {
    const JsonCoding::Date date = std::chrono::sys_days(std::chrono::year(2024) / 2 / 29) + 13h + 5min + 9s;
    // The fraction is cut off, not rounded: 9.999 seconds stay 09.
    EXPECT_EQ(JsonCoding::encodeIso8601(date + 999ms), "2024-02-29T13:05:09Z");
    EXPECT_EQ(JsonCoding::encodeIso8601(JsonCoding::Date{}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(JsonCoding::parseIso8601("2024-02-29T13:05:09Z"), date);
    EXPECT_EQ(JsonCoding::requireIso8601(Json("2024-02-29T13:05:09Z")), date);
    // Each text breaks one rule: a 29 February outside a leap year, no Z, a fraction, a space for
    // the T, a numeric offset, or a field out of range. "+024" keeps the right length, so a digit
    // check has to catch the sign.
    for (std::string_view bad :
         {"2023-02-29T13:05:09Z", "2024-02-29T13:05:09", "2024-02-29T13:05:09.5Z", "2024-02-29 13:05:09Z",
          "2024-02-29T13:05:09+00:00", "2024-13-01T00:00:00Z", "2024-02-29T24:00:00Z", "2024-02-29T23:60:00Z",
          "2024-02-29T23:00:60Z", "2024-2-29T13:05:09Z", "+024-02-29T13:05:09Z", ""})
        EXPECT_EQ(JsonCoding::parseIso8601(bad), std::nullopt) << bad;
    EXPECT_THROW(JsonCoding::requireIso8601(Json(0)), JsonCoding::DecodingError);
}

TEST(JsonCoding, StoredUnionsAreOneKeyObjects) {
    const Json track = {{"number", 2}, {"codec", "A_AAC"}};
    // A payload without a label sits under "_0"; a case without a payload gets an empty object.
    EXPECT_EQ(JsonCoding::encode(JsonCoding::encodeUnlabelledCase("track", track)),
              R"({"track":{"_0":{"codec":"A_AAC","number":2}}})");
    EXPECT_EQ(JsonCoding::encode(JsonCoding::encodeCase("off")), R"({"off":{}})");

    // "x" is not among the names asked for and is ignored, so what must be one is the number of
    // known keys.
    const auto stored = JsonCoding::decode(R"({"track":{"_0":{"number":2}},"x":1})");
    const auto decoded = JsonCoding::requireCase(stored, {"automatic", "off", "track"});
    EXPECT_EQ(decoded.name, "track");
    EXPECT_EQ(JsonCoding::requireInt(JsonCoding::requireUnlabelled(*decoded.payload), "number"), 2);

    // No key, no known key and two known keys end in the same message.
    for (std::string_view bad : {R"({})", R"({"x":{}})", R"({"off":{},"automatic":{}})"}) {
        try {
            const auto value = JsonCoding::decode(bad);
            JsonCoding::requireCase(value, {"automatic", "off", "track"});
            FAIL() << bad;
        } catch (const JsonCoding::DecodingError& error) {
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
        }
    }
    const auto array = Json::array();
    EXPECT_THROW(JsonCoding::requireCase(array, {"off"}), JsonCoding::DecodingError);
    EXPECT_THROW(JsonCoding::requireUnlabelled(Json::object()), JsonCoding::DecodingError);
}

TEST(JsonCoding, StrictReadersRefuseConversions) {
    // "big" is 2^64 - 1, beyond a signed 64-bit integer. "whole" is 2.0 and passes as an integer,
    // because nothing is lost.
    const auto object = JsonCoding::decode(
        R"({"int":7,"whole":2.0,"half":1.5,"flag":true,"text":"7","big":18446744073709551615,"huge":1e300,"null":null})");

    EXPECT_EQ(JsonCoding::requireInt(object, "int"), 7);
    EXPECT_EQ(JsonCoding::requireInt(object, "whole"), 2);
    // requireIntIfPresent forgives an absent member, not a wrong one: here it throws where
    // optionalInt returns nothing.
    for (const char* key : {"half", "flag", "text", "big", "huge"}) {
        EXPECT_THROW(JsonCoding::requireInt(object, key), JsonCoding::DecodingError) << key;
        EXPECT_EQ(JsonCoding::optionalInt(object, key), std::nullopt) << key;
        EXPECT_THROW(JsonCoding::requireIntIfPresent(object, key), JsonCoding::DecodingError) << key;
    }
    EXPECT_EQ(JsonCoding::requireInt(Json(std::numeric_limits<std::int64_t>::min())),
              std::numeric_limits<std::int64_t>::min());

    // An integer may be read as a double, but a boolean or a numeric string may not.
    EXPECT_EQ(JsonCoding::requireDouble(object, "int"), 7.0);
    EXPECT_EQ(JsonCoding::requireDouble(object, "half"), 1.5);
    EXPECT_THROW(JsonCoding::requireDouble(object, "flag"), JsonCoding::DecodingError);
    EXPECT_THROW(JsonCoding::requireDouble(object, "text"), JsonCoding::DecodingError);

    EXPECT_EQ(JsonCoding::requireString(object, "text"), "7");
    EXPECT_THROW(JsonCoding::requireString(object, "int"), JsonCoding::DecodingError);
    EXPECT_EQ(JsonCoding::requireBool(object, "flag"), true);
    EXPECT_THROW(JsonCoding::requireBool(object, "int"), JsonCoding::DecodingError);
    EXPECT_EQ(JsonCoding::optionalBool(object, "text"), std::nullopt);

    // Missing and null members: an error when required, absent otherwise.
    for (const char* key : {"missing", "null"}) {
        EXPECT_THROW(JsonCoding::requireString(object, key), JsonCoding::DecodingError) << key;
        EXPECT_EQ(JsonCoding::requireStringIfPresent(object, key), std::nullopt) << key;
        EXPECT_EQ(JsonCoding::optionalString(object, key), std::nullopt) << key;
    }
    try {
        JsonCoding::requireInt(object, "half");
        FAIL();
    } catch (const JsonCoding::DecodingError& error) {
        EXPECT_STREQ(error.what(), "The JSON value “half” is not a whole number.");
    }
    // A container that is not an object is treated like a member that cannot be read: an error
    // when required, nothing when optional.
    EXPECT_THROW(JsonCoding::requireInt(Json::array(), "int"), JsonCoding::DecodingError);
    EXPECT_EQ(JsonCoding::optionalInt(Json::array(), "int"), std::nullopt);

    EXPECT_EQ(JsonCoding::requireStringList(Json::array({"a", "b"})), (std::vector<std::string>{"a", "b"}));
    // A list is taken whole or not at all; the 1 is not dropped to leave "a".
    EXPECT_EQ(JsonCoding::optionalStringList(Json::array({"a", 1})), std::nullopt);
    EXPECT_EQ(JsonCoding::optionalStringList(Json::object()), std::nullopt);
    EXPECT_THROW(JsonCoding::requireStringList(Json("a")), JsonCoding::DecodingError);
}

}  // namespace
