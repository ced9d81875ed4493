#pragma once

#include <string_view>

namespace vistagon {

/// The freedesktop icon names that stand in for the system symbols the views name: the one table of them. Core's
/// decisions keep the symbols; the windows draw these icons.
namespace SymbolIcons {

/// The icon of a symbol ("magnifyingglass" → "edit-find"); the symbol itself when the table has none.
std::string_view iconName(std::string_view symbol);
/// The icon of a symbol drawn with a variable fill (0 to 1): a speaker with waves by the fill's third (none at 0);
/// any other symbol as `iconName` gives it.
std::string_view iconName(std::string_view symbol, double fill);

}  // namespace SymbolIcons

}  // namespace vistagon
