#include "Platform/XmlText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "Platform/Text.h"

namespace vistagon {

std::string xmlEscaped(std::string_view text) {
    const std::string valid = text::isValidUTF8(text) ? std::string(text) : text::repairedUTF8(text);
    std::string result;
    result.reserve(valid.size());
    for (const char character : valid) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte < 32 && byte != 9 && byte != 10 && byte != 13)
            continue;
        switch (character) {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        case '"': result += "&quot;"; break;
        case '\'': result += "&apos;"; break;
        default: result += character;
        }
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
