#include "Platform/NumberFormat.h"

#include <algorithm>
#include <cmath>

namespace vistagon::number {

std::string fixed(double value, int decimals) {
    decimals = std::clamp(decimals, 0, 17);
    // The largest double has 309 integer digits; with 17 decimals, a sign and a point this is enough.
    char buffer[340];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

std::optional<double> parseDouble(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value, std::chars_format::general);
    // from_chars takes "inf" and "nan" too; numbers handed between programs are finite.
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace vistagon::number
