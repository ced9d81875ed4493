#include "Platform/Text.h"

#include <unicode/locid.h>
#include <unicode/stringoptions.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

namespace vistagon::text {

namespace {

icu::UnicodeString fromUtf8(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& string) {
    std::string result;
    string.toUTF8String(result);
    return result;
}

bool isWordSeparator(UChar character) {
    return character == u' ' || character == u'\t' || character == u'\n' || character == u'\r';
}

}  // namespace

std::string capitalizedWords(std::string_view utf8) {
    const icu::UnicodeString source = fromUtf8(utf8);
    const icu::Locale& root = icu::Locale::getRoot();
    icu::UnicodeString result;
    int32_t index = 0;
    const int32_t length = source.length();
    while (index < length) {
        if (isWordSeparator(source[index])) {
            result.append(source[index++]);
            continue;
        }
        int32_t end = index;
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
    return toUtf8(result);
}

}  // namespace vistagon::text
