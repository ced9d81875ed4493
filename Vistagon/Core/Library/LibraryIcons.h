#pragma once

#include <string_view>

namespace vistagon {

/// The freedesktop icon names that stand in for the system symbols the library views name.
namespace LibraryIcons {

/// The icon of a symbol ("magnifyingglass" → "edit-find"); the symbol itself when the table has none.
std::string_view iconName(std::string_view symbol);

}  // namespace LibraryIcons

}  // namespace vistagon
