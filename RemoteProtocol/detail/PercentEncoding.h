/*
 * Percent-encodes text byte by byte, leaving the caller's predicate to say which bytes stay as
 * they are.
 */
#pragma once

#include <string>
#include <string_view>

namespace vistagon::remote::detail {

inline bool isAsciiAlphanumeric(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9');
}

/// Every byte that `keep` refuses becomes "%" and two upper-case hex digits.
template <typename Keep>
std::string percentEncoded(std::string_view text, Keep keep) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char each : text) {
        // A plain char may be signed, and a negative value shifted right would index outside hex;
        // as unsigned, 0xC3 gives the digits 12 and 3, so "%C3".
        const auto byte = static_cast<unsigned char>(each);
        if (keep(byte)) {
            encoded.push_back(each);
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[byte >> 4]);
            encoded.push_back(hex[byte & 0x0F]);
        }
    }
    return encoded;
}

}  // namespace vistagon::remote::detail
