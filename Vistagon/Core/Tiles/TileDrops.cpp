#include "Vistagon/Core/Tiles/TileDrops.h"

#include <algorithm>

#include "Platform/Paths.h"
#include "Platform/Text.h"

namespace vistagon {

std::vector<std::string> droppedItems(std::string_view uriList) {
    std::vector<std::string> items;
    while (!uriList.empty()) {
        const auto end = std::min(uriList.find('\n'), uriList.size());
        const auto line = text::trimmed(uriList.substr(0, end), " \t\r");
        uriList.remove_prefix(std::min(end + 1, uriList.size()));
        if (!line.empty() && line.front() != '#')
            items.emplace_back(line);
    }
    return items;
}

std::optional<std::filesystem::path> droppedFile(std::string_view uri) {
    // A local file only: "file:///path", or the same with the host "localhost".
    constexpr std::string_view localhost = "file://localhost/";
    std::string local;
    if (uri.starts_with(localhost))
        local = "file:///" + std::string(uri.substr(localhost.size()));
    else if (uri.starts_with("file:///"))
        local = std::string(uri);
    else
        return std::nullopt;
    // The fragment or query of a URI is no part of a file's name; a "#" or "?" in a name arrives escaped.
    local = local.substr(0, local.find_first_of("?#"));
    auto path = Paths::fromStoredText(local);
    // An escaped NUL would cut the name short where the system reads it.
    if (path.empty() || path.native() == "/" || path.native().find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

bool acceptsFileDrop(bool busy, std::size_t items, const std::optional<TelevisionPlayback>& sample) {
    if (busy || items == 0)
        return false;
    return !(sample && sample->state == TelevisionPlaybackState::unavailable);
}

}  // namespace vistagon
