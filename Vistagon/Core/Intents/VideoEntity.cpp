/*
 * Turns a library file into the id, title and folder an intent shows, and an id back into its
 * path.
 */
#include "Vistagon/Core/Intents/VideoEntity.h"

#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "VistagonServer/Library/LibraryGroup.h"

namespace vistagon {

VideoEntity VideoEntity::make(const std::filesystem::path& file, std::string_view relativePath) {
    const auto slash = relativePath.rfind('/');
    // "Shows/One/a.mkv" gives "Shows/One"; a path without a slash gives an empty folder.
    const auto folder = slash == std::string_view::npos ? std::string_view() : relativePath.substr(0, slash);
    // Only the shown texts are repaired; the id keeps the exact name so that file() can find it
    // again.
    return {Paths::storedText(file), videoTitle(file), text::repairedUTF8(folder)};
}

std::filesystem::path VideoEntity::file(std::string_view id) { return Paths::fromStoredText(id); }

std::string videoTitle(const std::filesystem::path& file) {
    const auto episode = LibraryGroup::episode(file);
    return text::repairedUTF8(episode.code ? episode.title + " " + *episode.code : episode.title);
}

}  // namespace vistagon
