/*
 * Picks what plays next purely from the state the caller passes in, asking the queue before the
 * library's groups. A queue answer carries no path, so file() returns null for it.
 */
#include "VistagonServer/Library/NextVideo.h"

#include "Platform/Defaults.h"
#include "VistagonServer/Library/LibraryGroup.h"

namespace vistagon {

const std::filesystem::path* NextVideo::file() const {
    const auto* library = std::get_if<Library>(&value);
    return library ? &library->file : nullptr;
}

std::optional<NextVideo> NextVideo::after(const std::optional<std::filesystem::path>& current, bool queued,
                                          bool finished, bool playNextEpisode,
                                          const std::vector<LibraryGroup>& groups) {
    if (queued)
        return upNext();
    if (!current)
        return std::nullopt;
    // A finished video follows episode order only. When nextEpisode finds nothing the answer is
    // nothing, even if the group has a later file that the Next command below would reach through
    // neighbours.
    if (finished) {
        if (!playNextEpisode)
            return std::nullopt;
        if (auto next = LibraryGroup::nextEpisode(*current, groups))
            return library(std::move(*next));
        return std::nullopt;
    }
    const auto around = LibraryGroup::neighbours(*current, groups);
    if (!around || !around->next)
        return std::nullopt;
    return library(*around->next);
}

bool NextVideo::playNextEpisode(Defaults& defaults) { return defaults.boolValue("playNextEpisode").value_or(true); }

}  // namespace vistagon
