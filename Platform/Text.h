#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Unicode text helpers on ICU. ICU stays out of this header; every function takes and gives UTF-8.
// Input that is not valid UTF-8 is read with U+FFFD in place of each invalid sequence.
namespace vistagon::text {

// MARK: Blanks

/// The value of one hexadecimal digit of either case; -1 for any other character.
constexpr int hexDigitValue(char digit) {
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

/// The text without the ASCII `blanks` at either end (by default space, tab, line ends), for fields of protocols.
inline std::string_view trimmed(std::string_view text, std::string_view blanks = " \t\n\r\v\f") {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

/// The parts of `text` between any of the `separators`, in order; a leading, trailing or doubled separator adds no
/// empty part ("/a||/b|" at "|" gives "/a", "/b").
inline std::vector<std::string_view> nonEmptyParts(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find_first_of(separators, start), text.size());
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

/// The one trim for names, titles and other text from outside: Unicode white space and line ends at either end (tab,
/// LF to CR, U+0085, U+2028, U+2029, every space separator with U+00A0 and U+3000); U+200B and bad bytes stay.
std::string_view trimmedWhitespaceAndNewlines(std::string_view utf8);

/// The text without blanks at either end (tab and every space separator), line ends kept.
std::string_view trimmedWhitespace(std::string_view utf8);

/// Whether a user-perceived character (one of `graphemes`) is white space by the Unicode White_Space property of
/// its first code point: space, tab, every line break, no-break space and the other Unicode spaces; U+200B is not.
bool isWhiteSpace(std::string_view character);

// MARK: Case

/// Capitalizes every word, independent of the locale: words are separated by blanks (any space separator),
/// tabs and line ends, nothing else; the first character of each word becomes title case and the rest lower
/// case ("pt-br" → "Pt-br", "ÉLAN éte" → "Élan Éte", "42nd" stays "42nd").
std::string capitalizedWords(std::string_view utf8);

/// The whole string in upper or lower case by the root locale's full mappings ("straße" → "STRASSE"),
/// so the result never depends on the user's locale (no Turkish dotless i).
std::string uppercased(std::string_view utf8);
std::string lowercased(std::string_view utf8);

/// ASCII letters in lower case, every other byte as it is: the case folding of protocol words (header names and
/// values, URL schemes, MIME types), which never depends on the locale. Only ASCII folds: a full Unicode mapping
/// would let "M-ſEARCH" pass as "M-SEARCH".
constexpr char asciiLowercased(char byte) {
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}
std::string asciiLowercased(std::string_view text);
/// Equal, or starting with `prefix`, when the case of ASCII letters is ignored.
bool equalsIgnoringASCIICase(std::string_view left, std::string_view right);
bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix);

// MARK: Finder order

/// Compares like a file browser orders names: collated for the current locale, case- and width-insensitive,
/// digit runs by numeric value ("Show 2" < "Show 10"), accents count. Strings the collation calls equal are
/// ordered by code point, so the result is 0 only for identical strings. Returns <0, 0 or >0.
///
/// The locale is the pinned one (`pinCollationLocale`) or else the first set of LC_ALL, LC_COLLATE and LANG;
/// "C", "POSIX" and an empty value mean the root collation. Collators are cached per thread.
int finderCompare(std::string_view left, std::string_view right);

/// `finderCompare(left, right) < 0`, as a predicate for std::sort and ordered containers.
bool finderLess(std::string_view left, std::string_view right);

struct FinderLess {
    bool operator()(std::string_view left, std::string_view right) const { return finderLess(left, right); }
};

/// Fixes the collation locale (a POSIX or ICU name such as "de_DE.UTF-8" or "sv") for every thread, in place
/// of the environment; no value returns to the environment. For tests and for a user's explicit choice.
void pinCollationLocale(std::optional<std::string> localeName);

/// The ICU locale identifier Finder order uses now ("" for the root collation).
std::string collationLocale();

// MARK: Case- and diacritic-insensitive matching

/// Whether the two strings are equal when case, accents and width are ignored: the root collation at primary
/// strength decides, so "Amélie" equals "AMELIE", and "straße" equals "STRASSE" because ß is primary-equal to ss.
/// Independent of the user's locale.
bool equalIgnoringCaseAndDiacritics(std::string_view left, std::string_view right);

/// Whether `needle` occurs in `haystack` under the same rule ("Amélie Poulain" contains "amelie"). A match
/// covers whole characters. An empty needle, or one of characters the collation ignores (zero-width
/// marks, controls), is contained in every string.
bool containsIgnoringCaseAndDiacritics(std::string_view haystack, std::string_view needle);

// MARK: Normalisation, characters, validity

/// Unicode normalisation form C (composed), as file names from other systems may come decomposed.
std::string normalizedNFC(std::string_view utf8);

/// The number of user-perceived characters (extended grapheme clusters): "é" written as e plus U+0301 is one,
/// a flag of two regional indicators is one.
std::size_t graphemeCount(std::string_view utf8);

/// The first `count` user-perceived characters of the string (all of it when it has fewer).
std::string graphemePrefix(std::string_view utf8, std::size_t count);

/// The user-perceived characters of the string, in order, each as UTF-8 (invalid bytes become U+FFFD).
std::vector<std::string> graphemes(std::string_view utf8);

/// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view bytes);

/// The bytes with every invalid UTF-8 sequence replaced by U+FFFD (one per maximal invalid subpart, as the
/// Unicode standard recommends); valid input comes back unchanged.
std::string repairedUTF8(std::string_view bytes);

// MARK: Code pages

enum class Encoding { utf8, utf16LittleEndian, utf16BigEndian, windows1251, windows1252 };

/// What to do with bytes the encoding cannot turn into characters.
enum class InvalidBytes { fail, replace };

/// Decodes bytes of the given encoding into UTF-8. A leading byte-order mark of a Unicode encoding is dropped.
/// With `InvalidBytes::fail` (the default) the result is absent when a UTF-8 or UTF-16 sequence is malformed
/// (a lone surrogate, an odd last byte); with `InvalidBytes::replace` each such sequence becomes U+FFFD.
/// The two Windows code pages give every byte a character: the bytes they leave unassigned (81, 8D, 8F, 90
/// and 9D of windows-1252, 98 of windows-1251) become the C1 controls of the same value, as Windows decodes them.
std::optional<std::string> decodeToUTF8(std::string_view bytes, Encoding encoding,
                                        InvalidBytes invalid = InvalidBytes::fail);

/// The Unicode encoding named by the byte-order mark the bytes begin with (EF BB BF, FF FE or FE FF), if any.
std::optional<Encoding> byteOrderMarkEncoding(std::string_view bytes);

}  // namespace vistagon::text
