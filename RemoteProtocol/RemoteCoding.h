#pragma once

#include <string>
#include <string_view>

#include "Platform/JsonCoding.h"

namespace vistagon::remote {

using Json = JsonCoding::Json;
/// Dates of the protocol: held with sub-second precision, written as whole seconds ("2026-03-01T18:30:00Z").
using Date = JsonCoding::Date;
/// A message that does not decode: not JSON, a missing, null or mistyped required key, a bad date.
using DecodingError = JsonCoding::DecodingError;

/// A "type"-tagged value whose tag this side does not know. Raised at the "type" key of the object that carries
/// the tag, also when that object is nested inside another message.
class UnknownTypeError : public DecodingError {
public:
    explicit UnknownTypeError(std::string tag);
    const std::string& tag() const { return tag_; }

private:
    std::string tag_;
};

/// The one JSON coding of every phone-protocol message: keys sorted at every level, compact, "/" written plainly,
/// optional fields left out when empty, dates as "YYYY-MM-DDTHH:MM:SSZ". Reading is strict: no conversion between
/// numbers and strings, a date with a fraction fails, unknown keys are ignored.
namespace RemoteCoding {

template <typename T>
std::string encode(const T& value) {
    Json json;
    to_json(json, value);
    return JsonCoding::encode(json);
}

/// Throws `DecodingError` (or `UnknownTypeError`) for bytes that are not such a message.
template <typename T>
T decode(std::string_view bytes) {
    const Json json = JsonCoding::decode(bytes);
    T value{};
    from_json(json, value);
    return value;
}

}  // namespace RemoteCoding
}  // namespace vistagon::remote
