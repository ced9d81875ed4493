#include "Platform/XmlText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "Platform/Text.h"

namespace vistagon {

std::string xmlEscaped(std::string_view text) {
    std::string repaired;
    if (!text::isValidUTF8(text)) {
        repaired = text::repairedUTF8(text);
        text = repaired;
    }
    std::string result;
    result.reserve(text.size() + text.size() / 8);
    // Runs of bytes that stay as they are are copied whole: a Browse answer escapes a whole document.
    std::size_t plain = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        std::string_view replacement;
        switch (byte) {
        case '&': replacement = "&amp;"; break;
        case '<': replacement = "&lt;"; break;
        case '>': replacement = "&gt;"; break;
        case '"': replacement = "&quot;"; break;
        case '\'': replacement = "&apos;"; break;
        default:
            if (byte >= 32 || byte == 9 || byte == 10 || byte == 13)
                continue;
            break;  // dropped
        }
        result.append(text.substr(plain, index - plain));
        result.append(replacement);
        plain = index + 1;
    }
    result.append(text.substr(plain));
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
