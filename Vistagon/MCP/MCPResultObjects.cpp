/*
 * Gives video files their session numbers and builds the JSON objects that tools answer with. The
 * numbering keeps a list of files and a map from path to list index, which must grow together so
 * that a number leads back to its file. The result builders pass names through displayText,
 * because a file name on disk need not be valid UTF-8. Describing a video also draws on the
 * numbering, so it can hand out a new number.
 */
#include "Vistagon/MCP/MCPResultObjects.h"

#include "Platform/JsonCoding.h"
#include "VistagonServer/Library/LibraryGroup.h"
#include "VistagonServer/Library/WatchProgress.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

std::int64_t MCPFileIdentifiers::fileID(const std::filesystem::path& file) {
    // The current size is the index the file will get if it is new. The first file is stored at
    // index 0 and numbered 1; asking for it again finds that index and adds nothing.
    const auto [found, added] = positions_.try_emplace(file.native(), files_.size());
    if (added)
        files_.push_back(file);
    return static_cast<std::int64_t>(found->second) + 1;
}

const std::filesystem::path* MCPFileIdentifiers::file(std::int64_t id) const {
    if (id < 1 || static_cast<std::uint64_t>(id) > files_.size())
        return nullptr;
    // Points into the vector, so it is valid only until fileID adds another file.
    return &files_[static_cast<std::size_t>(id - 1)];
}

namespace MCPResultObjects {

using Json = nlohmann::json;

std::string displayText(std::string_view bytes) { return JsonCoding::replacingInvalidUtf8(bytes); }

Json playResult(const PlayOutcome& outcome, const Television& television, std::string_view title) {
    Json result = {{"title", displayText(title)},
                   {"television", displayText(television.customName.value_or(television.deviceName))}};
    // Only the two resume cases carry seconds, and under different names: a position playback
    // resumed at, or a saved one that could not be used.
    switch (outcome.kind) {
    case PlayOutcome::Kind::playing: result["status"] = "playing"; break;
    case PlayOutcome::Kind::awaitingPlayback: result["status"] = "awaiting_playback"; break;
    case PlayOutcome::Kind::resumed:
        result["status"] = "resumed";
        result["position_seconds"] = outcome.seconds;
        break;
    case PlayOutcome::Kind::resumeUnavailable:
        result["status"] = "resume_unavailable";
        result["saved_position_seconds"] = outcome.seconds;
        result["warning"] = displayText(outcome.reason);
        break;
    }
    return result;
}

Json describeVideo(const std::filesystem::path& file, const std::map<std::filesystem::path, WatchProgress>& progress,
                   MCPFileIdentifiers& identifiers) {
    const auto episode = LibraryGroup::episode(file);
    Json video = {{"id", identifiers.fileID(file)},
                  {"title", displayText(file.filename().native())},
                  {"show", displayText(episode.title)}};
    if (episode.code)
        video["episode"] = *episode.code;
    // An entry in the progress map is what makes a video one to resume; the lookup needs exactly
    // the same path.
    if (const auto found = progress.find(file); found != progress.end()) {
        video["kind"] = "resume";
        video["position_seconds"] = found->second.seconds;
        if (found->second.duration)
            video["duration_seconds"] = *found->second.duration;
    } else {
        video["kind"] = "next_episode";
    }
    return video;
}

}  // namespace MCPResultObjects
}  // namespace vistagon
