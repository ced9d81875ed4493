// Feeds arbitrary bytes through the lenient JSON decoding and every strict reader: errors are fine, crashes are not.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Platform/JsonCoding.h"

namespace {

namespace JsonCoding = vistagon::JsonCoding;

// Tries each reader on one value regardless of its type, so most calls are expected to fail with
// DecodingError. The entry point decodes the input, passes the root and its direct children
// through here, and then checks that encoding loses nothing. Any other exception escapes and ends
// the run.
void readEverything(const JsonCoding::Json& value) {
    // Each reader has its own try, so a refusal by one does not keep the value from the next.
    try {
        (void)JsonCoding::requireInt(value);
    } catch (const JsonCoding::DecodingError&) {
    }
    try {
        (void)JsonCoding::requireDouble(value);
    } catch (const JsonCoding::DecodingError&) {
    }
    try {
        (void)JsonCoding::requireString(value);
    } catch (const JsonCoding::DecodingError&) {
    }
    try {
        (void)JsonCoding::requireBool(value);
    } catch (const JsonCoding::DecodingError&) {
    }
    try {
        (void)JsonCoding::requireStringList(value);
    } catch (const JsonCoding::DecodingError&) {
    }
    try {
        (void)JsonCoding::requireReferenceDate(value);
    } catch (const JsonCoding::DecodingError&) {
    }
    try {
        (void)JsonCoding::requireIso8601(value);
    } catch (const JsonCoding::DecodingError&) {
    }
    try {
        const auto decoded = JsonCoding::requireCase(value, {"automatic", "off", "track"});
        (void)JsonCoding::requireUnlabelled(*decoded.payload);
    } catch (const JsonCoding::DecodingError&) {
    }
    // The readers below look members up by key, which needs an object.
    if (!value.is_object())
        return;
    // Keys come from the object itself, so the lookups reach members of whatever type the input
    // holds. The optional readers stand outside a try because a wrong type must not make them
    // throw.
    for (const auto& [key, member] : value.items()) {
        (void)JsonCoding::optionalInt(value, key);
        (void)JsonCoding::optionalDouble(value, key);
        (void)JsonCoding::optionalString(value, key);
        (void)JsonCoding::optionalBool(value, key);
        try {
            (void)JsonCoding::requireIntIfPresent(value, key);
        } catch (const JsonCoding::DecodingError&) {
        }
        try {
            (void)JsonCoding::requireStringIfPresent(value, key);
        } catch (const JsonCoding::DecodingError&) {
        }
        (void)member;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto decoded = JsonCoding::tryDecode(bytes);
    if (!decoded)
        return 0;
    readEverything(*decoded);
    // Goes one level down only: for {"a":[1]} the root and [1] are read, but not the 1.
    if (decoded->is_structured())
        for (const auto& element : *decoded)
            readEverything(element);
    // What was decoded encodes (parsed numbers are finite) and decodes back to the same value.
    for (bool escapeSlashes : {false, true}) {
        // Both spellings of a slash, "/" and "\/", must decode to the same string.
        const auto text = JsonCoding::encode(*decoded, {.escapeSlashes = escapeSlashes});
        if (JsonCoding::decode(text) != *decoded)
            __builtin_trap();
    }
    return 0;
}
