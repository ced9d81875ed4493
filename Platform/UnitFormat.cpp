/*
 * Formats a signed duration in seconds through ICU's number formatter, turning a failed status
 * into an exception.
 */
#include "Platform/UnitFormat.h"

#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include "Platform/detail/ICUSupport.h"

namespace vistagon::unitFormat {

std::string signedSeconds(double seconds, std::string_view locale) {
    // "de_DE.UTF-8@euro" names the locale by what comes before the encoding.
    const std::string name(locale.substr(0, locale.find_first_of(".@")));
    namespace number = icu::number;
    const auto formatter = number::NumberFormatter::withLocale(icu::Locale(name.c_str()))
                               .unit(icu::MeasureUnit::getSecond())
                               .unitWidth(UNUM_UNIT_WIDTH_SHORT)
                               .precision(number::Precision::fixedFraction(1))
                               .sign(UNUM_SIGN_EXCEPT_ZERO);
    UErrorCode status = U_ZERO_ERROR;
    const auto formatted = formatter.formatDouble(seconds, status);
    // Checked before the status is used again: ICU functions do nothing when handed one that
    // already holds a failure.
    detail::checkICU(status, "format a duration");
    const auto text = formatted.toString(status);
    detail::checkICU(status, "format a duration");
    return detail::utf8FromUnicode(text);
}

}  // namespace vistagon::unitFormat
