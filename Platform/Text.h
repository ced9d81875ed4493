#pragma once

#include <string>
#include <string_view>

// Unicode text helpers on ICU. ICU stays out of this header; every function takes and gives UTF-8.
namespace vistagon::text {

/// Capitalizes every word, independent of the locale: words are separated by blanks, tabs and line ends
/// (nothing else), the first character of each word becomes title case and the rest lower case
/// ("pt-br" → "Pt-br", "ÉLAN éte" → "Élan Éte").
std::string capitalizedWords(std::string_view utf8);

}  // namespace vistagon::text
