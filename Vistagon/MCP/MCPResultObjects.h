#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace vistagon {

struct Television;
struct WatchProgress;

/// The outcome of starting something on a TV, in the four cases a play result object tells apart.
struct PlayOutcome {
    enum class Kind { playing, awaitingPlayback, resumed, resumeUnavailable };
    Kind kind = Kind::playing;
    /// `resumed`: the position resumed at; `resumeUnavailable`: the saved position that could not be resumed.
    std::int64_t seconds = 0;
    /// `resumeUnavailable`: why, a sentence from the playback session.
    std::string reason;
};

/// The session's numbers for video files: a file gets the next number (from 1) the first time the session reports
/// it, and keeps it for the session.
class MCPFileIdentifiers {
public:
    /// The file's number, handing out the next one when it has none.
    std::int64_t fileID(const std::filesystem::path& file);
    /// The file number `id` names, if any.
    const std::filesystem::path* file(std::int64_t id) const;

private:
    std::vector<std::filesystem::path> files_;
    std::unordered_map<std::string, std::size_t> positions_;
};

/// The result objects several tools answer with. A file or TV name that is not UTF-8 is written with U+FFFD.
namespace MCPResultObjects {

/// What a tool just started on a TV: "title", "television" (its custom name, else its device name), "status", and
/// the resumed or saved position and warning where the outcome has them.
nlohmann::json playResult(const PlayOutcome& outcome, const Television& television, std::string_view title);

/// One continue-watching entry: its file number (handed out here when new), file name, show and episode code, and
/// whether it resumes (with position and, when known, duration) or is the next episode.
nlohmann::json describeVideo(const std::filesystem::path& file,
                             const std::map<std::filesystem::path, WatchProgress>& progress,
                             MCPFileIdentifiers& identifiers);

/// A name for a person or a peer: bytes that are not UTF-8 become U+FFFD.
std::string displayText(std::string_view bytes);

}  // namespace MCPResultObjects
}  // namespace vistagon
