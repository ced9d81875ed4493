/*
 * Compares, hashes and parses the value that says which part of the library is listed, and decides
 * which sections a list shows for it. Equality and the hash both use the folder's native string,
 * and only for the folder kind, so equal scopes hash alike.
 */
#include "Vistagon/Core/Library/LibraryScope.h"

#include <string>

#include "VistagonServer/Library/LibraryGroup.h"

namespace vistagon {

bool LibraryScope::operator==(const LibraryScope& other) const {
    return kind == other.kind && (kind != Kind::folder || folder.native() == other.folder.native());
}

bool LibraryScope::showsGroup(const LibraryGroup& group) const {
    return kind == Kind::all || (kind == Kind::folder && group.root().native() == folder.native());
}

bool LibraryScope::showsContinueWatching(bool searching) const {
    return (kind == Kind::all && !searching) || kind == Kind::continueWatching;
}

std::optional<LibraryScope> LibraryScope::parse(std::string_view text) {
    if (text == "all")
        return all();
    if (text == "continueWatching")
        return continueWatching();
    if (text == "streams")
        return streams();
    constexpr std::string_view folderPrefix = "folder:";
    // A bare "folder:" fails the size test and parses to nothing; "folder:/a" gives the root "/a".
    if (text.starts_with(folderPrefix) && text.size() > folderPrefix.size())
        return ofFolder(std::string(text.substr(folderPrefix.size())));
    return std::nullopt;
}

}  // namespace vistagon

std::size_t std::hash<vistagon::LibraryScope>::operator()(const vistagon::LibraryScope& scope) const noexcept {
    std::size_t seed = static_cast<std::size_t>(scope.kind);
    // The folder kind has the value 2, so the shifts add 128 and 0 here.
    if (scope.kind == vistagon::LibraryScope::Kind::folder)
        seed ^= std::hash<std::string>()(scope.folder.native()) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}
