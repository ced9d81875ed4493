/*
 * Turns percentages, second counts and points in time into text for a reader, through ICU
 * formatters built afresh in each call for the locale name passed in. Callers that name no locale
 * get the one environmentLocale reads at that moment, so a changed environment shows in the next
 * call. Each formatting function passes one status code through its ICU calls, hands it to
 * checkICU, and turns the UTF-16 result into UTF-8 at the end.
 */
#include "Platform/LocaleFormat.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/numfmt.h>
#include <unicode/reldatefmt.h>

#include "Platform/detail/ICUSupport.h"

namespace vistagon::localeFormat {

std::string environmentLocale(std::string_view category) {
    for (const auto& variable : {std::string("LC_ALL"), std::string(category), std::string("LANG")}) {
        const char* value = std::getenv(variable.c_str());
        // An empty variable counts as unset, but the first one with text decides: LC_ALL=C.UTF-8
        // is cut to "C" and ends in en_US even when LANG is de_DE.UTF-8.
        if (value == nullptr || *value == '\0')
            continue;
        std::string_view name = value;
        name = name.substr(0, name.find_first_of(".@"));
        if (name == "C" || name == "POSIX" || name.empty())
            break;
        return std::string(name);
    }
    return "en_US";
}

std::string percent(std::int64_t whole, const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createPercentInstance(icu::Locale(locale.c_str()), status));
    detail::checkICU(status, "make a percentage format");
    icu::UnicodeString text;
    // ICU's percent style multiplies by 100, so 20 goes in as 0.2 and comes out as 20%.
    format->format(static_cast<double>(whole) / 100.0, text);
    return detail::utf8FromUnicode(text);
}

std::string signedSeconds(double seconds, const std::string& locale) {
    namespace number = icu::number;
    // ICU rounds half to even unless told otherwise, so 1.25 becomes +1.2 here.
    const auto formatter = number::NumberFormatter::withLocale(icu::Locale(locale.c_str()))
                               .unit(icu::MeasureUnit::getSecond())
                               .unitWidth(UNUM_UNIT_WIDTH_SHORT)
                               .precision(number::Precision::fixedFraction(1))
                               .sign(UNUM_SIGN_EXCEPT_ZERO);
    UErrorCode status = U_ZERO_ERROR;
    const auto formatted = formatter.formatDouble(seconds, status);
    detail::checkICU(status, "format a duration");
    const auto text = formatted.toString(status);
    detail::checkICU(status, "format a duration");
    return detail::utf8FromUnicode(text);
}

namespace {

struct Step {
    std::int64_t seconds;
    URelativeDateTimeUnit unit;
};

// The largest unit of which at least one whole fits, as the system's relative formatting picks it.
constexpr Step steps[] = {
    {365 * 86400, UDAT_REL_UNIT_YEAR}, {30 * 86400, UDAT_REL_UNIT_MONTH}, {7 * 86400, UDAT_REL_UNIT_WEEK},
    {86400, UDAT_REL_UNIT_DAY},        {3600, UDAT_REL_UNIT_HOUR},        {60, UDAT_REL_UNIT_MINUTE},
    {1, UDAT_REL_UNIT_SECOND},
};

}  // namespace

std::string relativeDate(WallTime date, WallTime now, const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter format(icu::Locale(locale.c_str()), nullptr, UDAT_STYLE_LONG,
                                          UDISPCTX_CAPITALIZATION_NONE, status);
    detail::checkICU(status, "make a relative date format");
    // Negative means the past. The cast cuts toward zero, so less than a second either way becomes
    // 0 and reads as now.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(date - now).count();
    const auto magnitude = std::llabs(elapsed);
    icu::UnicodeString text;
    if (magnitude < 1) {
        format.format(UDAT_DIRECTION_PLAIN, UDAT_ABSOLUTE_NOW, text, status);
    } else {
        for (const auto& step : steps) {
            if (magnitude < step.seconds)
                continue;
            // Whole division drops the rest: 36 hours back is 129600 / 86400 = 1 day, and 360 days
            // are 12 months because a year needs 365.
            const auto count = static_cast<double>(magnitude / step.seconds);
            // The named form ("yesterday", "next week") where the language has one.
            format.format(elapsed < 0 ? -count : count, step.unit, text, status);
            break;
        }
    }
    detail::checkICU(status, "tell a date relative to now");
    return detail::utf8FromUnicode(text);
}

}  // namespace vistagon::localeFormat
