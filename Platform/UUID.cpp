/*
 * Makes, reads, writes and hashes 16-byte identifiers. Parsing and printing place the hyphens
 * separately, one by text position and the other by byte index, so the two layouts must agree.
 */
#include "Platform/UUID.h"

#include <cstring>

#include "Platform/Crypto.h"
#include "Platform/Text.h"

namespace vistagon {

namespace {

bool isHyphenPosition(std::size_t position) {
    return position == 8 || position == 13 || position == 18 || position == 23;
}

}  // namespace

UUID UUID::random() {
    Bytes bytes;
    crypto::fillRandom(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1 (RFC 4122)
    return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    Bytes bytes{};
    std::size_t byte = 0;
    for (std::size_t position = 0; position < text.size();) {
        if (isHyphenPosition(position)) {
            if (text[position] != '-')
                return std::nullopt;
            ++position;
            continue;
        }
        // A pair starts only at an even distance into its group, and every group has an even
        // length, so the second digit never lands on a hyphen or past position 35. The 32 digits
        // fill exactly 16 bytes.
        const int high = text::hexDigitValue(text[position]);
        const int low = text::hexDigitValue(text[position + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        position += 2;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t index = 0; index < bytes_.size(); ++index) {
        // Bytes 4, 6, 8 and 10 begin at text positions 9, 14, 19 and 24, just after the hyphens
        // that parsing expects.
        if (index == 4 || index == 6 || index == 8 || index == 10)
            text += '-';
        text += digits[bytes_[index] >> 4];
        text += digits[bytes_[index] & 0x0F];
    }
    return text;
}

}  // namespace vistagon

std::size_t std::hash<vistagon::UUID>::operator()(const vistagon::UUID& uuid) const noexcept {
    // The bytes are random already; two halves folded together make a good hash.
    std::uint64_t halves[2];
    std::memcpy(halves, uuid.bytes().data(), sizeof halves);
    // Under a plain XOR, two equal halves would always give 0; the multiplication breaks that
    // symmetry.
    return static_cast<std::size_t>(halves[0] ^ (halves[1] * 0x9E3779B97F4A7C15ULL));
}
