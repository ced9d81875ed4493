/*
 * Converts between JSON text and values and reads typed fields out of parsed JSON. Text passes
 * through UTF-8 repair before parsing, and values are checked for non-finite numbers before
 * writing. The typed readers share a few small converters that return an empty optional on a
 * mismatch; templates turn these into strict readers, which throw DecodingError, and lenient ones,
 * which return nothing. Dates are stored as seconds from a reference date or as ISO 8601 text, and
 * unions as an object whose key names the case.
 */
#include "Platform/JsonCoding.h"

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace vistagon::JsonCoding {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The bounds are narrowed only for the second byte of some sequences; later bytes use the full
// range 0x80 to 0xBF.
bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

// Length of the well-formed sequence at `at`, or the length of its maximal ill-formed prefix as a negative number.
int sequenceLength(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80)
        return 1;
    int length = 0;
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    // The leads 0xC0 and 0xC1 could only start overlong forms and those above 0xF4 lie beyond
    // Unicode, so they fall through to -1, as does a stray continuation byte.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            secondLow = 0xA0;  // overlong
        if (lead == 0xED)
            secondHigh = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            secondLow = 0x90;  // overlong
        if (lead == 0xF4)
            secondHigh = 0x8F;  // beyond U+10FFFF
    } else
        return -1;
    for (int index = 1; index < length; ++index) {
        const auto position = at + static_cast<std::size_t>(index);
        // Also false when the text ends inside the sequence; the size is tested first, so no byte
        // past the end is read.
        const bool fits =
            position < bytes.size()
            && (index == 1 ? isContinuation(static_cast<unsigned char>(bytes[position]), secondLow, secondHigh)
                           : isContinuation(static_cast<unsigned char>(bytes[position])));
        // For E2 82 41 the lead wants three bytes, 82 fits and 41 does not, so the result is -2:
        // the two bytes are replaced together and the 41 is read afresh as "A".
        if (!fits)
            return -index;
    }
    return length;
}

[[noreturn]] void throwNotJson() { throw DecodingError("The data is not valid JSON."); }

// Throws for NaN and infinities anywhere in the value; iterative, so no value can exhaust the stack.
void refuseNonFinite(const Json& value) {
    std::vector<const Json*> pending{&value};
    while (!pending.empty()) {
        const Json* current = pending.back();
        pending.pop_back();
        // The JSON library would write such a number as null without complaint, silently changing
        // the data.
        if (current->is_number_float() && !std::isfinite(current->get<double>()))
            throw UserError("A number that is not finite cannot be written as JSON.");
        if (current->is_structured())
            for (const auto& element : *current)
                pending.push_back(&element);
    }
}

// 2^63 as a double: the first value past the int64 range.
constexpr double int64Bound = 9223372036854775808.0;

// Accepts any number with an exact int64 value, whatever way it was written: 3 and 3.0 both give
// 3, while 3.5 gives nothing. Strings and booleans are not converted.
std::optional<std::int64_t> integerOf(const Json& value) {
    switch (value.type()) {
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        // Unsigned values above the int64 maximum would turn negative in the cast.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    case Json::value_t::number_float: {
        const double number = value.get<double>();
        // The bounds are uneven because -2^63 is a valid int64 and 2^63 is not. They must be
        // tested before the cast, which is undefined for values out of range.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -int64Bound || number >= int64Bound)
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    default: return std::nullopt;
    }
}

// Integers are accepted too, so 7 reads as 7.0; those beyond 2^53 may be rounded.
std::optional<double> doubleOf(const Json& value) {
    if (!value.is_number())
        return std::nullopt;
    return value.get<double>();
}

std::optional<std::string> stringOf(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

std::optional<bool> boolOf(const Json& value) {
    if (!value.is_boolean())
        return std::nullopt;
    return value.get<bool>();
}

// Treats a member that is null like one that is absent, and so do the readers built on it. The
// pointer refers into the object and is valid only as long as that stays unchanged.
const Json* memberOf(const Json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

// Turns a lenient converter into a strict one; the kind completes the sentence of the error
// message.
template <typename Read>
auto requireValue(const Json& value, Read read, std::string_view kind) {
    auto result = read(value);
    if (!result)
        throw DecodingError(fmt::format("A JSON value is not {}.", kind));
    return std::move(*result);
}

// requireMember() throws first for a missing or null member, so "is not" in the message here
// always means a value of the wrong type.
template <typename Read>
auto requireMemberValue(const Json& object, std::string_view key, Read read, std::string_view kind) {
    auto result = read(requireMember(object, key));
    if (!result)
        throw DecodingError(fmt::format("The JSON value “{}” is not {}.", key, kind));
    return std::move(*result);
}

// Absent or null gives nothing, but a member that is present with the wrong type throws, as does a
// value that is not an object.
template <typename Read>
auto requireMemberIfPresent(const Json& object, std::string_view key, Read read, std::string_view kind)
    -> decltype(read(object)) {
    requireObject(object);
    if (memberOf(object, key) == nullptr)
        return std::nullopt;
    return requireMemberValue(object, key, read, kind);
}

// The forgiving counterpart: a missing member, a wrong type and a value that is not an object all
// give nothing.
template <typename Read>
auto optionalMember(const Json& object, std::string_view key, Read read) -> decltype(read(object)) {
    const Json* member = memberOf(object, key);
    return member == nullptr ? std::nullopt : read(*member);
}

constexpr std::string_view wholeNumber = "a whole number";
constexpr std::string_view number = "a number";
constexpr std::string_view text = "a text";
constexpr std::string_view boolean = "true or false";

}  // namespace

// ---- Text ----

std::string encode(const Json& value, EncodeOptions options) {
    refuseNonFinite(value);
    // An indent of -1 gives compact text on one line. Non-ASCII characters are written as they
    // are, and invalid UTF-8 in strings is replaced instead of making dump() throw.
    auto text = value.dump(options.pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
    if (!options.escapeSlashes || text.find('/') == std::string::npos)
        return text;
    // Outside strings JSON text has no "/", so every one of them is inside a string.
    std::string escaped;
    escaped.reserve(text.size() + 16);
    for (char character : text) {
        // "a/b" becomes "a\/b", which JSON parsers read back as the same text.
        if (character == '/')
            escaped += '\\';
        escaped += character;
    }
    return escaped;
}

// Copies valid sequences unchanged and puts one U+FFFD in place of each ill-formed prefix.
// sequenceLength() never returns 0, so every round moves forward and the loop ends.
std::string replacingInvalidUtf8(std::string_view bytes) {
    std::string result;
    result.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const int length = sequenceLength(bytes, at);
        if (length > 0) {
            result.append(bytes.substr(at, static_cast<std::size_t>(length)));
            at += static_cast<std::size_t>(length);
        } else {
            result.append(replacementCharacter);
            at += static_cast<std::size_t>(-length);
        }
    }
    return result;
}

Json decode(std::string_view bytes) {
    // The parser rejects invalid UTF-8, so damaged bytes are replaced first and cost only the
    // characters concerned, not the whole document.
    const auto text = replacingInvalidUtf8(bytes);
    // The parser itself does not recurse; the callback refuses depth and numbers a double cannot hold.
    const Json::parser_callback_t check = [](int depth, Json::parse_event_t event, Json& parsed) {
        // The callback runs while parsing, so a document that is too deep is refused before its
        // whole tree has been built.
        if (depth > maximumDepth)
            throw DecodingError("The JSON data is nested too deeply.");
        if (event == Json::parse_event_t::value && parsed.is_number_float() && !std::isfinite(parsed.get<double>()))
            throw DecodingError("The JSON data holds a number that is too large.");
        return true;
    };
    try {
        return Json::parse(text, check);
    } catch (const Json::exception&) {
        // Library exceptions are turned into DecodingError here, so callers need not know the JSON
        // library's own types.
        throwNotJson();
    }
}

// Only DecodingError becomes an empty result; other failures, such as running out of memory, still
// reach the caller.
std::optional<Json> tryDecode(std::string_view bytes) {
    try {
        return decode(bytes);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// ---- Dates ----

namespace {

// The conversion yields nothing for seconds it cannot express as a Date, which is reported as bad
// data.
Date dateFromReferenceSeconds(double seconds) {
    const auto date = wallTimeFromReferenceSeconds(seconds);
    if (!date)
        throw DecodingError("A JSON value is not a valid date.");
    return *date;
}

}  // namespace

Json encodeReferenceDate(Date date) { return secondsSinceReferenceDate(date); }

// Reads through doubleOf(), so whole and fractional seconds are both accepted.
Date requireReferenceDate(const Json& value) {
    const auto seconds = doubleOf(value);
    if (!seconds)
        throw DecodingError("A JSON value is not a valid date.");
    return dateFromReferenceSeconds(*seconds);
}

std::string encodeIso8601(Date date) {
    using namespace std::chrono;
    // Rounds down, not toward zero, which matters before 1970: half a second before the epoch
    // becomes -1, then day -1 and 86399 seconds, written as 1969-12-31T23:59:59Z. Fractions of a
    // second are dropped.
    const auto seconds = floor<std::chrono::seconds>(date);
    const auto day = floor<days>(seconds);
    const year_month_day calendar(day);
    const hh_mm_ss time(seconds - day);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", static_cast<int>(calendar.year()),
                       static_cast<unsigned>(calendar.month()), static_cast<unsigned>(calendar.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count());
}

std::optional<Date> parseIso8601(std::string_view text) {
    // Exactly the 20 characters of "YYYY-MM-DDTHH:MM:SSZ".
    constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != pattern.size())
        return std::nullopt;
    // Every position is checked up front, so field() below can take its characters as digits
    // without testing them again.
    for (std::size_t index = 0; index < pattern.size(); ++index) {
        const bool matches =
            pattern[index] == 'd' ? (text[index] >= '0' && text[index] <= '9') : text[index] == pattern[index];
        if (!matches)
            return std::nullopt;
    }
    // Reads a fixed run of digits; field(5, 2) on "2024-03-09T00:00:00Z" gives 3.
    auto field = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t index = at; index < at + length; ++index)
            value = value * 10 + (text[index] - '0');
        return value;
    };
    using namespace std::chrono;
    const year_month_day calendar(year(field(0, 4)), month(static_cast<unsigned>(field(5, 2))),
                                  day(static_cast<unsigned>(field(8, 2))));
    const int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
    // calendar.ok() knows month lengths and leap years, so 2023-02-29 is refused. So are hour 24
    // and second 60, which some ISO 8601 writers emit.
    if (!calendar.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const auto unixSeconds = sys_days(calendar).time_since_epoch() + hours(hour) + minutes(minute) + seconds(second);
    // "1970-01-02T00:00:01Z" gives 86400 + 1 = 86401.
    const auto count = duration_cast<std::chrono::seconds>(unixSeconds).count();
    // Checked while still in whole seconds, because Date may use a finer unit in which a distant
    // year could overflow.
    if (std::fabs(static_cast<double>(count)) > wallTimeLimitSeconds)
        return std::nullopt;
    return Date(duration_cast<Date::duration>(std::chrono::seconds(count)));
}

Date requireIso8601(const Json& value) {
    if (value.is_string())
        if (auto date = parseIso8601(value.get_ref<const std::string&>()))
            return *date;
    throw DecodingError("A JSON value is not a valid date.");
}

// ---- Stored unions ----

Json encodeCase(std::string_view caseName, Json payload) {
    // The result has exactly one member, which is what requireCase() looks for: the case "done"
    // with an empty payload becomes {"done":{}}.
    Json object = Json::object();
    object[std::string(caseName)] = std::move(payload);
    return object;
}

// A value without a label goes under the key "_0", so the case "id" with 5 becomes
// {"id":{"_0":5}}; requireUnlabelled() reads it back.
Json encodeUnlabelledCase(std::string_view caseName, Json value) {
    Json payload = Json::object();
    payload["_0"] = std::move(value);
    return encodeCase(caseName, std::move(payload));
}

// Exactly one of the given names must be present; none or two throw. Keys that are not in the list
// are ignored.
DecodedCase requireCase(const Json& value, std::initializer_list<std::string_view> cases) {
    requireObject(value);
    std::optional<DecodedCase> found;
    for (auto name : cases) {
        // Uses find() rather than memberOf(), so a case whose payload is null still counts as
        // present.
        const auto member = value.find(name);
        if (member == value.end())
            continue;
        if (found)
            throw DecodingError("Invalid number of keys found, expected one.");
        // The payload is a pointer into the given value, so that value must outlive the returned
        // case.
        found = DecodedCase{std::string(name), &*member};
    }
    if (!found)
        throw DecodingError("Invalid number of keys found, expected one.");
    return *found;
}

const Json& requireUnlabelled(const Json& payload) { return requireMember(requireObject(payload), "_0"); }

// ---- Strict readers ----

const Json& requireObject(const Json& value) {
    if (!value.is_object())
        throw DecodingError("A JSON value is not an object.");
    return value;
}

const Json& requireArray(const Json& value) {
    if (!value.is_array())
        throw DecodingError("A JSON value is not an array.");
    return value;
}

// A null member is reported as missing. The returned reference points into the object, so do not
// call this on a temporary and keep the result.
const Json& requireMember(const Json& object, std::string_view key) {
    requireObject(object);
    const Json* member = memberOf(object, key);
    if (member == nullptr)
        throw DecodingError(fmt::format("The JSON value “{}” is missing.", key));
    return *member;
}

std::int64_t requireInt(const Json& value) { return requireValue(value, integerOf, wholeNumber); }
std::int64_t requireInt(const Json& object, std::string_view key) {
    return requireMemberValue(object, key, integerOf, wholeNumber);
}
std::optional<std::int64_t> requireIntIfPresent(const Json& object, std::string_view key) {
    return requireMemberIfPresent(object, key, integerOf, wholeNumber);
}
std::optional<std::int64_t> optionalInt(const Json& value) { return integerOf(value); }
std::optional<std::int64_t> optionalInt(const Json& object, std::string_view key) {
    return optionalMember(object, key, integerOf);
}

double requireDouble(const Json& value) { return requireValue(value, doubleOf, number); }
double requireDouble(const Json& object, std::string_view key) {
    return requireMemberValue(object, key, doubleOf, number);
}
std::optional<double> requireDoubleIfPresent(const Json& object, std::string_view key) {
    return requireMemberIfPresent(object, key, doubleOf, number);
}
std::optional<double> optionalDouble(const Json& value) { return doubleOf(value); }
std::optional<double> optionalDouble(const Json& object, std::string_view key) {
    return optionalMember(object, key, doubleOf);
}

std::string requireString(const Json& value) { return requireValue(value, stringOf, text); }
std::string requireString(const Json& object, std::string_view key) {
    return requireMemberValue(object, key, stringOf, text);
}
std::optional<std::string> requireStringIfPresent(const Json& object, std::string_view key) {
    return requireMemberIfPresent(object, key, stringOf, text);
}
std::optional<std::string> optionalString(const Json& value) { return stringOf(value); }
std::optional<std::string> optionalString(const Json& object, std::string_view key) {
    return optionalMember(object, key, stringOf);
}

bool requireBool(const Json& value) { return requireValue(value, boolOf, boolean); }
bool requireBool(const Json& object, std::string_view key) { return requireMemberValue(object, key, boolOf, boolean); }
std::optional<bool> requireBoolIfPresent(const Json& object, std::string_view key) {
    return requireMemberIfPresent(object, key, boolOf, boolean);
}
std::optional<bool> optionalBool(const Json& value) { return boolOf(value); }
std::optional<bool> optionalBool(const Json& object, std::string_view key) {
    return optionalMember(object, key, boolOf);
}

// All or nothing: one element that is not a text makes the whole list empty-handed, while an empty
// array gives an empty list.
std::optional<std::vector<std::string>> optionalStringList(const Json& value) {
    if (!value.is_array())
        return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string())
            return std::nullopt;
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

// Here the same mismatch throws, with a single message whether the value is no array or holds
// another type.
std::vector<std::string> requireStringList(const Json& value) {
    return requireValue(value, optionalStringList, "a list of texts");
}

}  // namespace vistagon::JsonCoding
