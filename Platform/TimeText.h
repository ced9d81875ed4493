#pragma once

#include <string>
#include <string_view>

#include "Platform/Clock.h"

// Times of day shown to the user, in the user's locale. ICU stays out of this header.
namespace vistagon::text {

/// The locale times are shown in: the first of LC_ALL, LC_TIME and LANG that is set, without its encoding
/// ("de_DE.UTF-8" gives "de_DE"); "en" for "C", "POSIX" or none.
std::string timeLocale();

/// The time of day of `time` in the short time style of `locale`, in the system's time zone, without a date:
/// "9:30 PM" (ICU puts U+202F before "PM") for "en_US", "21:30" for "de_DE".
std::string shortTime(WallTime time, std::string_view locale);

}  // namespace vistagon::text
