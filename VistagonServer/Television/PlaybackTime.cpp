/*
 * Turns whole seconds into clock text and reads two kinds of clock text back: times typed by
 * people and times reported by renderers. Both readers trim the text, split it at the colons and
 * give nothing as soon as a piece breaks a rule. The number of digits is bounded before any
 * arithmetic, so the sums stay far inside 64 bits. Typed times may have one to three pieces, while
 * renderer times need exactly three and may carry a fraction.
 */
#include "VistagonServer/Television/PlaybackTime.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <vector>

#include "Platform/Text.h"

namespace vistagon::PlaybackTime {

namespace {

// Empty pieces are kept: "1::2" gives "1", "" and "2", and an empty text gives one empty piece.
// Callers rely on this to reject stray separators through allDigits. The views point into the
// given text.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        result.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return result;
        start = end + 1;
    }
}

bool allDigits(std::string_view text) {
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

/// Digits only, so the value is bounded by the caller's length check before it can overflow.
std::optional<std::int64_t> digitsValue(std::string_view text, std::size_t maxDigits) {
    if (!allDigits(text) || text.size() > maxDigits)
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text)
        value = value * 10 + (c - '0');
    return value;
}

}  // namespace

std::string format(std::int64_t seconds) {
    if (seconds < 0)
        seconds = 0;
    // Room for the largest value: the hours of a 64-bit count of seconds take at most 16 digits.
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>((seconds / 60) % 60), static_cast<long long>(seconds % 60));
    return text;
}

std::optional<std::int64_t> parse(std::string_view text) {
    const auto parts = pieces(text::trimmedWhitespaceAndNewlines(text), ':');
    if (parts.size() > 3)
        return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const auto piece = digitsValue(parts[index], 6);
        // Only later pieces are held to 59, so "75" is 75 seconds while "1:75" is refused.
        if (!piece || (index > 0 && *piece > 59))
            return std::nullopt;
        // Each further piece moves the earlier ones up by a factor of 60: "1:02:03" goes 1, 62,
        // 3723, and "1:2" ends at 62.
        value = value * 60 + *piece;
    }
    return value;
}

std::optional<std::int64_t> upnpSeconds(std::optional<std::string_view> text) {
    if (!text)
        return std::nullopt;
    const auto parts = pieces(text::trimmedWhitespaceAndNewlines(*text), ':');
    if (parts.size() != 3 || !allDigits(parts[0]) || !allDigits(parts[1]))
        return std::nullopt;
    // Leading zeros are allowed in any number, so skip them before bounding the digit count.
    const auto significant = [](std::string_view digits) {
        const auto first = digits.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
    };
    // Five digits are enough to hold any value that the check against 9999 lets through, and
    // "00012" counts as "12".
    const auto hours = digitsValue(significant(parts[0]), 5);
    const auto minutes = digitsValue(significant(parts[1]), 3);
    if (!hours || *hours > 9999 || !minutes || *minutes > 59)
        return std::nullopt;
    const auto secondsParts = pieces(parts[2], '.');
    if (secondsParts.size() > 2)
        return std::nullopt;
    // from_chars would also take forms such as "1e1" or "inf"; demanding digits on both sides of
    // the point rules them out, and "5." as well.
    for (const auto piece : secondsParts)
        if (!allDigits(piece))
            return std::nullopt;
    // from_chars, not strtod: the desktop application runs in the user's locale, where the point may be a comma.
    double seconds = 0;
    const auto [end, error] = std::from_chars(parts[2].data(), parts[2].data() + parts[2].size(), seconds);
    if (error != std::errc() || end != parts[2].data() + parts[2].size() || !std::isfinite(seconds) || seconds < 0
        || seconds >= 60)
        return std::nullopt;
    // The cast cuts the fraction off without rounding: "0:01:59.9" gives 119.
    return *hours * 3600 + *minutes * 60 + static_cast<std::int64_t>(seconds);
}

}  // namespace vistagon::PlaybackTime
