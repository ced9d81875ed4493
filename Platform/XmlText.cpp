#include "Platform/XmlText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "Platform/Text.h"

namespace vistagon {

namespace {

// What each byte becomes: itself, nothing (a control character XML 1.0 cannot carry) or an entity.
struct Replacements {
    std::array<std::string_view, 256> text{};
    std::array<std::uint8_t, 256> length{};

    constexpr Replacements() {
        for (std::size_t byte = 0; byte < 256; ++byte)
            length[byte] = byte >= 32 || byte == 9 || byte == 10 || byte == 13 ? 1 : 0;
        const std::pair<char, std::string_view> entities[] = {
            {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};
        for (const auto& [character, entity] : entities) {
            text[static_cast<unsigned char>(character)] = entity;
            length[static_cast<unsigned char>(character)] = static_cast<std::uint8_t>(entity.size());
        }
    }
};

constexpr Replacements replacements;

}  // namespace

std::string xmlEscaped(std::string_view text) {
    std::string repaired;
    if (!text::isValidUTF8(text)) {
        repaired = text::repairedUTF8(text);
        text = repaired;
    }
    // Measured first, then written in place: a Browse answer escapes a whole document of markup.
    std::size_t size = 0;
    for (const char character : text)
        size += replacements.length[static_cast<unsigned char>(character)];
    std::string result(size, '\0');
    char* out = result.data();
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (const auto& entity = replacements.text[byte]; !entity.empty())
            out = std::copy(entity.begin(), entity.end(), out);
        else if (replacements.length[byte] != 0)
            *out++ = character;
    }
    return result;
}

std::string durationAttribute(std::optional<double> seconds) {
    if (!seconds || !(*seconds < 10'000'000.0))
        return {};
    // Negative durations do not occur in served plans; treat them as none rather than print a minus sign.
    if (*seconds < 0)
        return {};
    const auto milliseconds = static_cast<std::int64_t>(std::llround(*seconds * 1000.0));
    const auto wholeSeconds = milliseconds / 1000;
    const auto hours = wholeSeconds / 3600;
    const auto minutes = wholeSeconds / 60 - hours * 60;
    const auto secondsPart = milliseconds % 60'000;
    // Built from integers: "%06.3f" would follow the desktop application's locale and could print a comma.
    char text[64];
    std::snprintf(text, sizeof text, " duration=\"%lld:%02lld:%02lld.%03lld\"", static_cast<long long>(hours),
                  static_cast<long long>(minutes), static_cast<long long>(secondsPart / 1000),
                  static_cast<long long>(secondsPart % 1000));
    return text;
}

}  // namespace vistagon
