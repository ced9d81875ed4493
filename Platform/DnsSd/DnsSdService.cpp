/*
 * Implements the TXT record and the name rules that advertising and browsing share. Records built
 * here go through add(), which checks each entry, and leave through strings(); records from the
 * network enter through fromStrings(), which skips what it cannot use instead of throwing. Names
 * are cut at whole UTF-8 characters, also when a collision number is appended.
 */
#include "Platform/DnsSd/DnsSdService.h"

#include <algorithm>
#include <charconv>

#include "Platform/Text.h"

namespace vistagon {
namespace {

// One TXT string is a length byte and at most 255 bytes.
constexpr std::size_t maximumTxtString = 255;

}  // namespace

TxtRecord::TxtRecord(std::initializer_list<std::pair<std::string, std::string>> entries) {
    for (const auto& [key, value] : entries)
        add(key, value);
}

void TxtRecord::add(std::string key, std::optional<std::string> value) {
    // Bytes of non-ASCII characters fail this test whether char is signed (they are negative) or
    // unsigned (they exceed 0x7e).
    const bool printable = std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
    if (key.empty() || key.find('=') != std::string::npos || !printable)
        throw DnsSdError("The announcement’s TXT key “" + key + "” is not a printable key without “=”.");
    // The “=” counts only when there is a value: key “id” with 252 bytes of value makes 2 + 1 +
    // 252 = 255 and fits, one byte more throws.
    if (key.size() + (value ? 1 + value->size() : 0) > maximumTxtString)
        throw DnsSdError("The announcement’s TXT entry “" + key + "” is longer than 255 bytes.");
    entries_.push_back({std::move(key), std::move(value)});
}

bool TxtRecord::contains(std::string_view key) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& entry) { return DnsSd::sameName(entry.key, key); });
}

std::optional<std::string> TxtRecord::value(std::string_view key) const {
    // Stops at the first match even when it has no value, so a later duplicate is never used.
    // contains() tells a key without a value from an absent one.
    for (const auto& entry : entries_)
        if (DnsSd::sameName(entry.key, key))
            return entry.value;
    return std::nullopt;
}

std::vector<std::string> TxtRecord::strings() const {
    std::vector<std::string> strings;
    strings.reserve(entries_.size());
    for (const auto& entry : entries_)
        strings.push_back(entry.value ? entry.key + "=" + *entry.value : entry.key);
    return strings;
}

TxtRecord TxtRecord::fromStrings(const std::vector<std::string>& strings) {
    TxtRecord record;
    for (const auto& string : strings) {
        // Splits at the first “=”: “a=b=c” gives key “a” and value “b=c”.
        const auto equals = string.find('=');
        std::string key = string.substr(0, equals);
        if (key.empty())
            continue;
        record.entries_.push_back(
            {std::move(key), equals == std::string::npos ? std::nullopt : std::optional(string.substr(equals + 1))});
    }
    return record;
}

namespace DnsSd {
namespace {

// The longest prefix of at most `limit` bytes that ends at a character boundary.
std::string_view cutAtCharacter(std::string_view name, std::size_t limit) {
    if (name.size() <= limit)
        return name;
    std::size_t end = limit;
    // name[end] is the first byte cut off. If it continues a character (10xxxxxx), the cut moves
    // back to that character's start: a two-byte “é” at bytes 62 and 63 gives a cut at 62, not 63.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end);
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) { return text::equalsIgnoringASCIICase(a, b); }

std::string fittingServiceName(std::string_view name) { return std::string(cutAtCharacter(name, maximumNameLength)); }

std::string alternativeServiceName(std::string_view name) {
    std::string_view base = name;
    long number = 1;
    if (const auto mark = name.rfind(" #"); mark != std::string_view::npos && mark + 2 < name.size()) {
        const auto digits = name.substr(mark + 2);
        long parsed = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
        // Only a plain positive number counts: “TV #2” becomes “TV #3”, but “TV #02” becomes “TV
        // #02 #2”.
        if (error == std::errc() && end == digits.data() + digits.size() && parsed >= 1 && digits[0] != '0') {
            base = name.substr(0, mark);
            number = parsed;
        }
    }
    const std::string suffix = " #" + std::to_string(number + 1);
    // The base is shortened, not the suffix: with “ #2” it keeps at most 60 bytes.
    return std::string(cutAtCharacter(base, maximumNameLength - suffix.size())) + suffix;
}

}  // namespace DnsSd
}  // namespace vistagon
