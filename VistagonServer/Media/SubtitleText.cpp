/*
 * Decodes subtitle bytes of unknown encoding to UTF-8, guesses the language from letter counts and
 * moves SRT cues in time. Both `utf8Data` and `shifted` start with `decode`, which asks
 * `looksCyrillic` for a code page when there is no byte-order mark and the bytes are not UTF-8.
 * `shifted` then evens out line ends, cuts the text into blocks at empty lines and rewrites the
 * cue lines through `milliseconds` and `timestamp`.
 */
#include "VistagonServer/Media/SubtitleText.h"

#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "Platform/Regex.h"
#include "Platform/Text.h"

namespace vistagon::SubtitleText {

namespace {

// Bounds the counting on large input. Bytes are judged singly, so it does not matter where the cut
// falls.
constexpr std::size_t sniffLimit = 64 * 1024;

bool isAsciiLetter(unsigned char byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'); }

// Groups 1 to 4 are hours, minutes, seconds and fraction. The pattern is not anchored, so it finds
// timestamps anywhere in a line.
const Regex& timestampPattern() {
    // ASCII digits only: a line with other digits is not a cue line.
    static const Regex pattern("([0-9]{1,2}):([0-9]{2}):([0-9]{2})[,.]([0-9]{1,3})");
    return pattern;
}

// Empty pieces are kept: "a\n\nb" split at "\n" gives "a", "" and "b". The pieces are views into
// `text`, which must outlive them, and `separator` must not be empty, or the search would never
// advance.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto found = text.find(separator, start);
        if (found == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
}

std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        // Skips the inserted text, so a replacement that contains `from` is not replaced again.
        position += to.size();
    }
    return text;
}

// The length of a line-break character (U+000A–U+000D, U+0085, U+2028, U+2029) at the start or end of the text.
std::size_t leadingBreak(std::string_view text) {
    if (text.empty())
        return 0;
    const auto first = static_cast<unsigned char>(text[0]);
    if (first >= 0x0A && first <= 0x0D)
        return 1;
    if (text.starts_with("\xC2\x85"))
        return 2;
    if (text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9"))
        return 3;
    return 0;
}

std::size_t trailingBreak(std::string_view text) {
    if (text.empty())
        return 0;
    const auto last = static_cast<unsigned char>(text.back());
    if (last >= 0x0A && last <= 0x0D)
        return 1;
    if (text.ends_with("\xC2\x85"))
        return 2;
    if (text.ends_with("\xE2\x80\xA8") || text.ends_with("\xE2\x80\xA9"))
        return 3;
    return 0;
}

std::string_view trimmedBreaks(std::string_view text) {
    while (const auto length = leadingBreak(text))
        text.remove_prefix(length);
    while (const auto length = trailingBreak(text))
        text.remove_suffix(length);
    return text;
}

std::int64_t saturatingAdd(std::int64_t left, std::int64_t right) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(left, right, &sum)) {
        // A sum overflows only when both operands have the same sign, so the sign of `right` tells
        // which end was passed.
        return right > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

std::int64_t offsetMilliseconds(double delay) {
    const double value = std::round(delay * 1000.0);  // halves away from zero
    // 2^63 is exactly representable; anything at or past it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // Checked before the cast, which is undefined for a value out of range. The lower test is
    // strict because −2^63 itself fits.
    if (!std::isfinite(value) || value >= limit || value < -limit) {
        throw SubtitleDelayError("The subtitle delay must be a finite number of seconds.");
    }
    return static_cast<std::int64_t>(value);
}

// Decodes one UTF-8 scalar at `index`, moving past it; invalid bytes yield U+FFFD and move one byte.
char32_t nextScalar(std::string_view text, std::size_t& index) {
    const auto lead = static_cast<unsigned char>(text[index]);
    // The high bits of the first byte give the length; 0 marks a byte that cannot start a
    // character.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || index + length > text.size()) {
        ++index;
        return U'\uFFFD';
    }
    // The mask keeps the payload bits of the first byte. For D1 96, 0xD1 & 0x1F is 0x11; shifted
    // by six and joined with 0x16 it gives U+0456.
    char32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t offset = 1; offset < length; ++offset) {
        const auto byte = static_cast<unsigned char>(text[index + offset]);
        if ((byte & 0xC0) != 0x80) {
            // Moves one byte, not `length`, so a valid character right after a broken one is still
            // read.
            ++index;
            return U'\uFFFD';
        }
        scalar = (scalar << 6) | (byte & 0x3F);
    }
    index += length;
    return scalar;
}

}  // namespace

std::optional<std::string> decode(std::string_view bytes) {
    // Marks come first and are final: whatever decoding the marked text yields is returned,
    // without trying another encoding.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return text::decodeToUTF8(bytes.substr(3), text::Encoding::utf8);
    // decodeToUTF8 drops a leading U+FEFF of UTF-16 itself.
    if (bytes.starts_with("\xFF\xFE"))
        return text::decodeToUTF8(bytes, text::Encoding::utf16LittleEndian);
    if (bytes.starts_with("\xFE\xFF"))
        return text::decodeToUTF8(bytes, text::Encoding::utf16BigEndian);
    if (text::isValidUTF8(bytes))
        return std::string(bytes);
    return text::decodeToUTF8(bytes, looksCyrillic(bytes) ? text::Encoding::windows1251 : text::Encoding::windows1252);
}

bool looksCyrillic(std::string_view bytes) {
    const auto head = bytes.substr(0, sniffLimit);
    std::size_t high = 0;
    std::size_t letters = 0;
    for (const char character : head) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte >= 0xC0) {
            ++high;
            ++letters;
        } else if (isAsciiLetter(byte)) {
            ++letters;
        }
    }
    // `letters` includes the high bytes, so this asks whether they are more than half. Six high
    // and two ASCII letters pass (8 < 12); "café" in windows-1252 does not (4 < 2 fails).
    return letters > 0 && letters < 2 * high;
}

std::string utf8Data(std::string_view bytes) {
    auto decoded = decode(bytes);
    return decoded ? std::move(*decoded) : std::string(bytes);
}

std::optional<std::string> cyrillicLanguage(std::string_view text) {
    const auto head = text::graphemePrefix(text, 20000);
    std::size_t cyrillic = 0;
    std::size_t ukrainian = 0;
    std::size_t latin = 0;
    for (std::size_t index = 0; index < head.size();) {
        const char32_t scalar = nextScalar(head, index);
        if (scalar >= 0x0400 && scalar <= 0x04FF) {
            ++cyrillic;
            // Letters that Ukrainian uses and Russian does not, in both cases.
            if (std::u32string_view(U"\u0456\u0457\u0454\u0491\u0406\u0407\u0404\u0490").find(scalar)
                != std::u32string_view::npos) {
                ++ukrainian;
            }
        } else if (scalar < 0x80 && isAsciiLetter(static_cast<unsigned char>(scalar))) {
            ++latin;
        }
    }
    // Needs at least 21 Cyrillic letters, and more of them than Latin ones, so a few stray words
    // decide nothing.
    if (latin >= cyrillic || cyrillic <= 20)
        return std::nullopt;
    // Ukrainian needs more than one such letter in a hundred: among 500 Cyrillic letters, 6 give
    // "ukr" (500 < 600) and 5 give "rus".
    return cyrillic < 100 * ukrainian ? "ukr" : "rus";
}

std::optional<std::int64_t> milliseconds(std::string_view timestamp) {
    const auto match = timestampPattern().search(timestamp);
    if (!match)
        return std::nullopt;
    auto fraction = match->text(4);
    // The digits are a decimal fraction, so ",5" means 500 ms. "1:02:03,5" comes to 3,723,500.
    fraction.resize(3, '0');
    // At most two, two, two and three digits: the sum always fits.
    return ((std::stoll(match->text(1)) * 60 + std::stoll(match->text(2))) * 60 + std::stoll(match->text(3))) * 1000
           + std::stoll(fraction);
}

// Each unit subtracts what the larger ones hold: 3,723,500 gives 1 hour, 62 − 60 = 2 minutes, 3723
// − 3720 = 3 seconds and 500 ms. `shifted` raises negative times to 0 before calling.
std::string timestamp(std::int64_t milliseconds) {
    const auto hours = milliseconds / 3'600'000;
    const auto minutes = milliseconds / 60'000 - hours * 60;
    const auto seconds = milliseconds / 1000 - (milliseconds / 60'000) * 60;
    return fmt::format("{:02}:{:02}:{:02},{:03}", hours, minutes, seconds, milliseconds % 1000);
}

std::string shifted(std::string_view bytes, double delay) {
    // Comes before decoding, so an unusable delay throws even when the bytes cannot be decoded.
    const auto offset = offsetMilliseconds(delay);
    const auto decoded = decode(bytes);
    if (!decoded)
        return std::string(bytes);

    // "\r\n" must go first; replacing "\r" first would turn each line end into two and split every
    // cue apart.
    auto text = replacedAll(replacedAll(*decoded, "\r\n", "\n"), "\r", "\n");
    std::string blanked;
    bool firstLine = true;
    for (const auto line : split(text, "\n")) {
        if (!firstLine)
            blanked += '\n';
        firstLine = false;
        // Lines of only spaces or tabs become empty, so the split at "\n\n" below sees them as
        // block boundaries.
        if (line.find_first_not_of(" \t") != std::string_view::npos)
            blanked += line;
    }

    std::string result;
    for (const auto rawBlock : split(blanked, "\n\n")) {
        // Three line ends in a row leave one at the start of the next block; trimming removes it.
        const auto block = trimmedBreaks(rawBlock);
        if (block.empty())
            continue;
        std::string shiftedBlock;
        bool replacedAny = false;
        bool endsAfterZero = false;
        bool firstBlockLine = true;
        for (const auto line : split(block, "\n")) {
            if (!firstBlockLine)
                shiftedBlock += '\n';
            firstBlockLine = false;
            // The arrow is required so that times spoken in the dialogue are left alone.
            const auto matches = line.find("-->") != std::string_view::npos ? timestampPattern().searchAll(line)
                                                                            : std::vector<RegexMatch>{};
            if (matches.size() < 2) {
                shiftedBlock += line;
                continue;
            }
            // Each match came from the pattern `milliseconds` searches with, so the result is
            // present.
            const auto start = saturatingAdd(*milliseconds(matches[0].whole().text), offset);
            const auto end = saturatingAdd(*milliseconds(matches[1].whole().text), offset);
            replacedAny = true;
            // One cue line ending after zero keeps the whole block, which matters when several
            // cues share a block.
            endsAfterZero = endsAfterZero || end > 0;
            // With a delay of −2 s, a cue from 1 s to 3 s becomes 0 s to 1 s, while one from 0.5 s
            // to 2 s ends at 0 and is dropped below.
            shiftedBlock += timestamp(std::max<std::int64_t>(start, 0));
            shiftedBlock += " --> ";
            shiftedBlock += timestamp(std::max<std::int64_t>(end, 0));
        }
        // Blocks without a cue line are kept. The numbers of the remaining cues are not changed.
        if (replacedAny && !endsAfterZero)
            continue;
        if (!result.empty())
            result += "\n\n";
        result += shiftedBlock;
    }
    // Added even when no block remains, so the result is then a single line end.
    result += '\n';
    return result;
}

}  // namespace vistagon::SubtitleText
