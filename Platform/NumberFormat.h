#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

// Numbers written for other programs and files, and read back from them, never depend on the locale:
// a full stop for the decimal point, no grouping, no blanks. Built on std::to_chars and std::from_chars.
namespace vistagon::number {

/// Like printf's "%.<decimals>f" in the C locale: 12.3456 with 3 decimals is "12.346", 2.5 is "2.500".
/// Rounding is correct on the binary value, as glibc's printf does it: 0.125 (exact in binary) rounds
/// to even, "0.12", while 2.675 (stored as 2.67499999…) gives "2.67". Infinities and NaN are "inf", "-inf"
/// and "nan". `decimals` is clamped to 0…17.
std::string fixed(double value, int decimals);

/// A decimal integer: "-42", "18446744073709551615".
template <typename Integer>
requires std::is_integral_v<Integer> std::string integer(Integer value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

/// Reads a whole decimal integer: an optional "-" (signed types only) and digits, nothing before or after.
/// Absent for junk (" 1", "1x", "+1", "") and for values the type cannot hold.
template <typename Integer>
requires std::is_integral_v<Integer> std::optional<Integer> parseInteger(std::string_view text) {
    Integer value{};
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return value;
}

/// Reads a whole decimal integer as URLs, headers and renderers write it: an optional "+" or "-", then digits.
/// Absent for "+-1", for junk as `parseInteger` says and for values outside 64 bits.
inline std::optional<std::int64_t> parseSignedInteger(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-'))
            return std::nullopt;
    }
    return parseInteger<std::int64_t>(text);
}

/// Reads a whole decimal number such as "12.5", "-0.25", "1e3" or ".5". Absent for junk (" 1", "1x", "+1", "",
/// "1,5"), for hexadecimal, for infinities and NaN, and for values outside the range of double.
std::optional<double> parseDouble(std::string_view text);

}  // namespace vistagon::number
