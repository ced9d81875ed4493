#pragma once

#include <string_view>

namespace vistagon {

/// The freedesktop icon names that stand in for the system symbols the views name: the one table of them. Core's
/// decisions keep the symbols; the windows draw these icons.
namespace SymbolIcons {

/// The icon of a symbol ("magnifyingglass" → "edit-find"); the symbol itself when the table has none.
std::string_view iconName(std::string_view symbol);

}  // namespace SymbolIcons

}  // namespace vistagon
