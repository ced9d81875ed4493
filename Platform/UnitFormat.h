#pragma once

#include <string>
#include <string_view>

// Measurements as people read them: the locale's digits, separators, sign and unit words (ICU). Never for numbers
// that programs or files read back (NumberFormat.h).
namespace vistagon::unitFormat {

/// A duration in seconds with the locale's short unit, exactly one fraction digit and a sign on every value but
/// zero: "+1.5 sec", "0.0 sec", "-2.0 sec" (en_US), "+1,5 Sek." (de_DE). `locale` is a POSIX or ICU name such as
/// "de_DE.UTF-8" or "de"; an empty or unknown one gives the root locale's "+1.5 s".
std::string signedSeconds(double seconds, std::string_view locale);

}  // namespace vistagon::unitFormat
