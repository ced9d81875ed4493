#pragma once

#include <string>
#include <string_view>

// Numbers shown to a person, in the conventions of a locale; never handed to other programs or written to files
// (Platform/NumberFormat.h is for those).
namespace vistagon::localizedNumber {

/// `value` formatted for `locale` ("de_DE"; empty: the user's own) by an ICU number skeleton such as
/// ".00 sign-except-zero". A skeleton ICU cannot read gives the value with two decimals and a point.
std::string format(double value, std::string_view skeleton, std::string_view locale = {});

}  // namespace vistagon::localizedNumber
