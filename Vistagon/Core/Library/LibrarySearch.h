#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vistagon {

/// How the text of a library search field filters rows: the query splits into terms at white space, and a row stays
/// when every term occurs in its search text, ignoring case and accents.
namespace LibrarySearch {

/// The query's terms in their order: split at every run of white-space characters, none empty; case, accents and
/// repeats kept. A query of white space alone has none.
std::vector<std::string> terms(std::string_view query);

/// Whether every term occurs somewhere in `text`, case, accents and canonical composition ignored, independent of
/// the user's locale; true without terms. A term of characters that compare as nothing (zero-width marks,
/// controls) occurs everywhere.
bool matches(std::string_view text, const std::vector<std::string>& terms);

}  // namespace LibrarySearch

}  // namespace vistagon
