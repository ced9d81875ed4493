#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Clock.h"

// Numbers and dates shown to the person at this computer, as their locale writes them (ICU). Never for files or
// other programs: those use Platform/NumberFormat.h.
namespace vistagon::localeFormat {

/// The locale of the environment for one category ("LC_NUMERIC", "LC_TIME"): the first set of LC_ALL, the category
/// and LANG, as an ICU name ("de_DE.UTF-8" → "de_DE"); "en_US" for C, POSIX or nothing.
std::string environmentLocale(std::string_view category);

/// A whole percentage: "20%" in en_US, "20 %" (a no-break space) in de_DE.
std::string percent(std::int64_t whole, const std::string& locale = environmentLocale("LC_NUMERIC"));

/// A duration in seconds with the locale's short unit, exactly one fraction digit and a sign on every value but
/// zero: "+1.5 sec", "0.0 sec", "-2.0 sec" (en_US), "+1,5 Sek." (de_DE).
std::string signedSeconds(double seconds, const std::string& locale = environmentLocale("LC_NUMERIC"));

/// `date` told relative to `now` in the largest unit that fits, in words where the language has them ("yesterday",
/// "2 days ago", "in 3 hours", "now") and with wide unit names.
std::string relativeDate(WallTime date, WallTime now, const std::string& locale = environmentLocale("LC_TIME"));

}  // namespace vistagon::localeFormat
