#pragma once

// Conversions between UTF-8 and ICU's UTF-16 strings, for the Platform sources that use ICU.
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unicode/coll.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

namespace vistagon::detail {

/// ICU counts in int32_t; nothing this program handles as text comes near 2 GiB.
inline int32_t icuLength(std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("The text is too long to be handled.");
    return static_cast<int32_t>(size);
}

inline icu::UnicodeString unicodeFromUTF8(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), icuLength(utf8.size())));
}

inline std::string utf8FromUnicode(const icu::UnicodeString& string) {
    std::string result;
    string.toUTF8String(result);
    return result;
}

/// ICU fails only for a missing data file or exhausted memory here; neither is the user's doing.
inline void checkICU(UErrorCode status, const char* what) {
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("ICU could not ") + what + ": " + u_errorName(status));
}

/// A new collator for Finder order in `locale`: secondary strength (accents count, case and width do not)
/// and digit runs compared by value. The one place that says what Finder order collates by.
std::unique_ptr<icu::Collator> makeFinderCollator(const std::string& locale);

}  // namespace vistagon::detail
