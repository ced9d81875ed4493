/*
 * Trims, recases, normalizes, splits and validates UTF-8 text. Work that needs Unicode rules for a
 * whole string goes to UTF-16, through ICU and back, while trimming and validation walk the bytes
 * in place with ICU's U8 macros, which give a negative code point for an ill-formed sequence. The
 * trims return views into the caller's bytes, so those must outlive the result. The grapheme
 * functions share one break iterator per thread, and each sets its own text before reading a
 * boundary.
 */
#include "Platform/Text.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stringoptions.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "Platform/detail/ICUSupport.h"

namespace vistagon::text {

using detail::unicodeFromUTF8;
using detail::utf8FromUnicode;

namespace {

/// Blanks (tab and every space separator, the no-break space included) and line ends; all lie in the BMP.
bool isWordSeparator(char16_t character) {
    // u_isblank covers tab and the space separators but not line ends, so LF to CR, U+0085, U+2028
    // and U+2029 are tested here.
    const bool lineEnd =
        (character >= 0x0A && character <= 0x0D) || character == 0x85 || character == 0x2028 || character == 0x2029;
    return lineEnd || u_isblank(character);
}

// The iterator keeps referring to the text of the last setText, and the callers pass a local
// string that is gone once they return. Call setText before every use; it also moves the position
// back to the start.
icu::BreakIterator& characterBreaks() {
    // Break iterators are costly to make and not thread-safe; one per thread.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        detail::checkICU(status, "make a character break iterator");
        return made;
    }();
    return *iterator;
}

// Moves `start` forward past blanks, then `end` back, one code point at a time. For " a " start
// stops at 1 and end goes from 3 to 2, giving "a". Blanks alone bring start to the end, so the
// second loop is skipped and the view is empty. `blank` also receives negative values and must
// reject them for bad bytes to stay.
template <typename Blank>
std::string_view trimmedWhere(std::string_view utf8, Blank blank) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(utf8.size(), INT32_MAX));
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 character = 0;
        U8_NEXT(bytes, next, length, character);
        if (!blank(character))
            break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 character = 0;
        U8_PREV(bytes, start, previous, character);
        if (!blank(character))
            break;
        end = previous;
    }
    return utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace

std::string_view trimmedWhitespaceAndNewlines(std::string_view utf8) {
    return trimmedWhere(utf8, [](UChar32 character) {
        // The range check comes before the narrowing: U+1000A cut to 16 bits would be U+000A and
        // pass for a line feed.
        return character >= 0 && character <= 0xFFFF && isWordSeparator(static_cast<char16_t>(character));
    });
}

std::string_view trimmedWhitespace(std::string_view utf8) {
    return trimmedWhere(utf8, [](UChar32 character) { return character >= 0 && u_isblank(character); });
}

bool isWhiteSpace(std::string_view character) {
    if (character.empty())
        return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(character.data());
    // One code point takes at most four bytes, and only the first one decides: CR LF is judged by
    // its CR.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(character.size(), 4));
    std::int32_t index = 0;
    UChar32 first = 0;
    U8_NEXT(bytes, index, length, first);
    return first >= 0 && u_hasBinaryProperty(first, UCHAR_WHITE_SPACE);
}

// Copies separators as they are and builds each word from a title-cased first code point and a
// lowered rest. In "pt-br" the word runs from 0 to 5, because a hyphen is no separator, and "P"
// and "t-br" are appended.
std::string capitalizedWords(std::string_view utf8) {
    const icu::UnicodeString source = unicodeFromUTF8(utf8);
    const icu::Locale& root = icu::Locale::getRoot();
    icu::UnicodeString result;
    const int32_t length = source.length();
    int32_t index = 0;
    while (index < length) {
        if (isWordSeparator(source[index])) {
            result.append(source[index++]);
            continue;
        }
        int32_t end = index;
        // Testing single UTF-16 units is enough: no separator is a surrogate, so `end` cannot fall
        // inside a pair.
        while (end < length && !isWordSeparator(source[end]))
            ++end;
        // The first code point takes its full title-case mapping; the rest of the word is lowered as one
        // piece so context-dependent mappings (Greek final sigma) see the word's end.
        const int32_t firstEnd = source.moveIndex32(index, 1);
        icu::UnicodeString first(source, index, firstEnd - index);
        icu::UnicodeString rest(source, firstEnd, end - firstEnd);
        first.toTitle(nullptr, root, U_TITLECASE_NO_LOWERCASE | U_TITLECASE_NO_BREAK_ADJUSTMENT);
        result.append(first).append(rest.toLower(root));
        index = end;
    }
    return utf8FromUnicode(result);
}

std::string uppercased(std::string_view utf8) {
    return utf8FromUnicode(unicodeFromUTF8(utf8).toUpper(icu::Locale::getRoot()));
}

std::string lowercased(std::string_view utf8) {
    // ASCII text (extensions, most names) lowercases to the same bytes without a round trip through UTF-16.
    if (std::all_of(utf8.begin(), utf8.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; }))
        return asciiLowercased(utf8);
    return utf8FromUnicode(unicodeFromUTF8(utf8).toLower(icu::Locale::getRoot()));
}

std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    for (auto& byte : result)
        byte = asciiLowercased(byte);
    return result;
}

bool equalsIgnoringASCIICase(std::string_view left, std::string_view right) {
    // With both ends given, std::equal also returns false when the lengths differ, so neither text
    // is read past its end.
    return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                      [](char a, char b) { return asciiLowercased(a) == asciiLowercased(b); });
}

bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoringASCIICase(text.substr(0, prefix.size()), prefix);
}

std::string normalizedNFC(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    detail::checkICU(status, "load the NFC normaliser");
    const icu::UnicodeString normalized = normalizer->normalize(unicodeFromUTF8(utf8), status);
    detail::checkICU(status, "normalise a text");
    return utf8FromUnicode(normalized);
}

std::size_t graphemeCount(std::string_view utf8) {
    const icu::UnicodeString source = unicodeFromUTF8(utf8);
    icu::BreakIterator& breaks = characterBreaks();
    breaks.setText(source);
    std::size_t count = 0;
    // After setText, next() gives the end of the first cluster, not position 0, so each boundary
    // counts one cluster: e plus U+0301 gives 2, then DONE, hence 1. Empty text gives DONE at
    // once.
    for (int32_t position = breaks.next(); position != icu::BreakIterator::DONE; position = breaks.next())
        ++count;
    return count;
}

std::string graphemePrefix(std::string_view utf8, std::size_t count) {
    const icu::UnicodeString source = unicodeFromUTF8(utf8);
    icu::BreakIterator& breaks = characterBreaks();
    breaks.setText(source);
    int32_t end = 0;
    for (std::size_t taken = 0; taken < count; ++taken) {
        const int32_t position = breaks.next();
        if (position == icu::BreakIterator::DONE)
            break;
        // Only real boundaries are stored, so a count beyond the last cluster keeps the whole text
        // and a count of 0 gives an empty string.
        end = position;
    }
    return utf8FromUnicode(icu::UnicodeString(source, 0, end));
}

std::vector<std::string> graphemes(std::string_view utf8) {
    const icu::UnicodeString source = unicodeFromUTF8(utf8);
    icu::BreakIterator& breaks = characterBreaks();
    breaks.setText(source);
    std::vector<std::string> result;
    int32_t start = 0;
    for (int32_t end = breaks.next(); end != icu::BreakIterator::DONE; start = end, end = breaks.next())
        result.push_back(utf8FromUnicode(icu::UnicodeString(source, start, end - start)));
    return result;
}

bool isValidUTF8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t length = detail::icuLength(bytes.size());
    int32_t index = 0;
    while (index < length) {
        UChar32 character;
        U8_NEXT(data, index, length, character);
        if (character < 0)
            return false;
    }
    return true;
}

std::string repairedUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes))
        return std::string(bytes);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t length = detail::icuLength(bytes.size());
    std::string result;
    // A single bad byte grows to the three bytes of U+FFFD, so the output can outgrow the input:
    // 61 FF 62 becomes 61 EF BF BD 62. The string still grows by itself when 8 spare bytes are too
    // few.
    result.reserve(bytes.size() + 8);
    int32_t index = 0;
    while (index < length) {
        const int32_t start = index;
        UChar32 character;
        // U8_NEXT steps over one maximal invalid subpart at a time.
        U8_NEXT(data, index, length, character);
        if (character < 0)
            result += "\xEF\xBF\xBD";
        else
            result.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(index - start)));
    }
    return result;
}

}  // namespace vistagon::text
