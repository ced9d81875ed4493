#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Clock.h"
#include "Platform/UserError.h"

/// The one place for the JSON conventions of our files and wire formats.
namespace vistagon::JsonCoding {

using Json = nlohmann::json;
/// A point in time as the stored formats carry it.
using Date = std::chrono::system_clock::time_point;

/// JSON that could not be decoded, or a value of the wrong type or shape.
class DecodingError : public UserError {
public:
    using UserError::UserError;
};

// ---- Text ----

struct EncodeOptions {
    /// Writes "/" as "\/", as the stored files (RecentStreams.json, TrackChoices.json) and "mediaFolders" do.
    bool escapeSlashes = false;
    /// Indents by two spaces; only for files people read. The formats themselves are compact.
    bool pretty = false;
};

/// Compact JSON text, UTF-8 written as it is. Object keys come out sorted: `nlohmann::json` objects are a std::map.
/// Invalid UTF-8 in strings is written as U+FFFD. Throws `UserError` for a NaN or infinite number
/// (which would otherwise be written as null).
std::string encode(const Json& value, EncodeOptions options = {});

/// Nesting deeper than this is refused when decoding, so no later walk over a value can exhaust the stack.
inline constexpr int maximumDepth = 512;

/// Parses JSON text. Invalid UTF-8 is replaced with U+FFFD first (never an exception for it); numbers too large
/// for a double and nesting beyond `maximumDepth` are refused. Throws `DecodingError` for anything that is not JSON.
Json decode(std::string_view bytes);
/// As `decode`, but no value instead of an error.
std::optional<Json> tryDecode(std::string_view bytes);

/// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal ill-formed part).
std::string replacingInvalidUtf8(std::string_view bytes);

// ---- Dates ----

/// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC, the reference date of stored times.
inline constexpr std::int64_t referenceDateOffset = vistagon::referenceDateOffset.count();

/// Seconds (with fraction) since 2001-01-01 UTC, as a JSON number.
Json encodeReferenceDate(Date date);
/// Reads seconds since 2001-01-01 UTC from an integer or a double. Throws `DecodingError` for another type or
/// a time outside what `Date` holds.
Date requireReferenceDate(const Json& value);

/// "YYYY-MM-DDTHH:MM:SSZ" in UTC, whole seconds (the fraction is dropped).
std::string encodeIso8601(Date date);
/// Reads exactly "YYYY-MM-DDTHH:MM:SSZ" with a real calendar date; anything else gives no value.
std::optional<Date> parseIso8601(std::string_view text);
/// `parseIso8601` of a JSON string; throws `DecodingError` otherwise.
Date requireIso8601(const Json& value);

// ---- Stored unions: one key, the case name, holding the payload ("_0" for an unlabelled value) ----

/// `{"<caseName>":payload}`; the payload of a case without values is an empty object.
Json encodeCase(std::string_view caseName, Json payload = Json::object());
/// `{"<caseName>":{"_0":value}}`.
Json encodeUnlabelledCase(std::string_view caseName, Json value);

struct DecodedCase {
    std::string name;
    const Json* payload;  ///< points into the decoded value
};
/// Finds which of `cases` an object holds. Other keys are ignored; none or more than one of `cases` is an error.
DecodedCase requireCase(const Json& value, std::initializer_list<std::string_view> cases);
/// The payload would outlive a temporary value.
DecodedCase requireCase(Json&& value, std::initializer_list<std::string_view> cases) = delete;
/// The "_0" value of an unlabelled case's payload.
const Json& requireUnlabelled(const Json& payload);

// ---- Strict readers: a wrong JSON type is an error, never a silent conversion ----
// `requireX(value)` reads a value; `requireX(object, key)` a member, missing or null being an error;
// `requireXIfPresent(object, key)` gives no value for a missing or null member but still refuses a wrong type;
// `optionalX(...)` gives no value for a wrong type as well, for callers that count such a value as missing.
// Integers: JSON integers, and numbers with no fraction that fit (2.0 is 2, 1.5 and true are refused).
// Doubles: any JSON number.

std::int64_t requireInt(const Json& value);
std::int64_t requireInt(const Json& object, std::string_view key);
std::optional<std::int64_t> requireIntIfPresent(const Json& object, std::string_view key);
std::optional<std::int64_t> optionalInt(const Json& value);
std::optional<std::int64_t> optionalInt(const Json& object, std::string_view key);

double requireDouble(const Json& value);
double requireDouble(const Json& object, std::string_view key);
std::optional<double> requireDoubleIfPresent(const Json& object, std::string_view key);
std::optional<double> optionalDouble(const Json& value);
std::optional<double> optionalDouble(const Json& object, std::string_view key);

std::string requireString(const Json& value);
std::string requireString(const Json& object, std::string_view key);
std::optional<std::string> requireStringIfPresent(const Json& object, std::string_view key);
std::optional<std::string> optionalString(const Json& value);
std::optional<std::string> optionalString(const Json& object, std::string_view key);

bool requireBool(const Json& value);
bool requireBool(const Json& object, std::string_view key);
std::optional<bool> requireBoolIfPresent(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& value);
std::optional<bool> optionalBool(const Json& object, std::string_view key);

/// An array whose elements are all strings; `optionalStringList` gives no value for anything else.
std::vector<std::string> requireStringList(const Json& value);
std::optional<std::vector<std::string>> optionalStringList(const Json& value);

const Json& requireObject(const Json& value);
const Json& requireArray(const Json& value);
/// A member of an object that must be there (and not null).
const Json& requireMember(const Json& object, std::string_view key);

}  // namespace vistagon::JsonCoding
