#pragma once

// Helpers shared by the message codings of this module; not part of its public surface.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "RemoteProtocol/RemoteCoding.h"

namespace vistagon::remote::detail {

/// The raw strings of an enumeration whose JSON form is a bare string.
template <typename E, std::size_t N>
struct RawValues {
    std::array<std::pair<E, std::string_view>, N> entries;

    constexpr std::string_view raw(E value) const {
        for (const auto& [each, text] : entries)
            if (each == value)
                return text;
        return {};
    }
    constexpr std::optional<E> find(std::string_view text) const {
        for (const auto& [each, name] : entries)
            if (name == text)
                return each;
        return std::nullopt;
    }
    /// The case of a JSON string; a decoding error for another type or an unknown text.
    E require(const Json& json, std::string_view what) const {
        const auto text = JsonCoding::requireString(json);
        if (const auto found = find(text))
            return *found;
        throw DecodingError(fmt::format("“{}” is not a known {}.", text, what));
    }
};

template <typename T>
T decodeValue(const Json& json) {
    if constexpr (std::is_same_v<T, std::string>) {
        return JsonCoding::requireString(json);
    } else if constexpr (std::is_same_v<T, bool>) {
        return JsonCoding::requireBool(json);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return JsonCoding::requireInt(json);
    } else if constexpr (std::is_same_v<T, double>) {
        return JsonCoding::requireDouble(json);
    } else {
        T value{};
        from_json(json, value);
        return value;
    }
}

/// A number of seconds or a fraction: a whole value is written without ".0" (30, not 30.0), as the companion app's
/// coder writes it; either form reads back the same.
inline Json number(double value) {
    constexpr double exactIntegers = 9007199254740992.0;  // 2^53
    if (std::isfinite(value) && std::abs(value) < exactIntegers && std::trunc(value) == value)
        return static_cast<std::int64_t>(value);
    return value;
}

template <typename T>
Json encodeValue(const T& value) {
    if constexpr (std::is_same_v<T, double>) {
        return number(value);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
        return Json(value);
    } else {
        Json json;
        to_json(json, value);
        return json;
    }
}

template <typename T>
Json encodeList(const std::vector<T>& values) {
    Json array = Json::array();
    for (const auto& value : values)
        array.push_back(encodeValue(value));
    return array;
}

template <typename T>
std::vector<T> decodeList(const Json& json) {
    std::vector<T> values;
    const auto& array = JsonCoding::requireArray(json);
    values.reserve(array.size());
    for (const auto& element : array)
        values.push_back(decodeValue<T>(element));
    return values;
}

/// A required list member: missing, null or not an array is a decoding error.
template <typename T>
std::vector<T> requireList(const Json& object, std::string_view key) {
    return decodeList<T>(JsonCoding::requireMember(object, key));
}

/// A required member decoded as `T`.
template <typename T>
T require(const Json& object, std::string_view key) {
    return decodeValue<T>(JsonCoding::requireMember(object, key));
}

/// An optional member: missing or null gives nothing, anything else must decode.
template <typename T>
std::optional<T> requireIfPresent(const Json& object, std::string_view key) {
    const auto found = object.find(std::string(key));
    if (found == object.end() || found->is_null())
        return std::nullopt;
    return decodeValue<T>(*found);
}

/// Writes an optional value only when it holds one: never null.
template <typename T>
void putIfPresent(Json& object, const char* key, const std::optional<T>& value) {
    if (!value)
        return;
    object[key] = encodeValue(*value);
}

/// A required date member.
inline Date requireDate(const Json& object, std::string_view key) {
    return JsonCoding::requireIso8601(JsonCoding::requireMember(object, key));
}

/// The start of a "type"-tagged object.
inline Json tagged(std::string_view tag) {
    Json object = Json::object();
    object["type"] = tag;
    return object;
}

/// The tag of a "type"-tagged object; the object and a string "type" are required.
inline std::string requireTag(const Json& json) {
    JsonCoding::requireObject(json);
    return JsonCoding::requireString(json, "type");
}

}  // namespace vistagon::remote::detail
