/*
 * Formats one number by an ICU skeleton and locale, and falls back to number::fixed with two
 * decimals when ICU reports a failure at either stage.
 */
#include "Platform/LocalizedNumber.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include "Platform/NumberFormat.h"

namespace vistagon::localizedNumber {

std::string format(double value, std::string_view skeleton, std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    const auto where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    // A string_view need not end in a null byte, so the skeleton goes to ICU with its length,
    // while the locale name is copied into a string first.
    const auto formatter = icu::number::NumberFormatter::forSkeleton(
        icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(), static_cast<std::int32_t>(skeleton.size()))),
        status);
    if (U_FAILURE(status))
        return number::fixed(value, 2);
    const auto text = formatter.locale(where).formatDouble(value, status).toString(status);
    if (U_FAILURE(status))
        return number::fixed(value, 2);
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace vistagon::localizedNumber
