#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/JsonStoreFile.h"

namespace vistagon {

struct Television;

/// What a TV played last and what waits to play on it next, as URLs.
struct TelevisionSession {
    std::optional<std::string> lastVideo;
    std::optional<std::string> lastTitle;
    std::vector<std::string> queue;

    bool operator==(const TelevisionSession&) const = default;
    /// No last video and an empty queue; a title alone does not count.
    bool isEmpty() const { return !lastVideo && queue.empty(); }
};

/// Every TV's session by identity key, in one JSON file that the application and MCP sessions share: another
/// process's changes are read before each answer and merged before each change; a change that alters nothing writes
/// nothing. One mutex per store, held for a whole operation; every operation may be called from any thread and
/// never throws.
class TelevisionSessions final {
public:
    /// A store on `file`, loaded now; a file that cannot be read whole starts with what could be, and is kept aside
    /// before the first write replaces it.
    explicit TelevisionSessions(std::filesystem::path file);
    TelevisionSessions(const TelevisionSessions&) = delete;
    TelevisionSessions& operator=(const TelevisionSessions&) = delete;

    /// The TV's session without the files that no longer exist (a last video that is a link is kept as it is).
    TelevisionSession session(const Television& television);
    void setQueue(std::vector<std::string> queue, const Television& television);
    void setLastVideo(std::optional<std::string> url, std::optional<std::string> title, const Television& television);

    const std::filesystem::path& file() const { return file_.path(); }

    /// Where a file that could not be read whole is kept before it is overwritten.
    std::filesystem::path damagedFile() const { return file_.damagedFile(); }

private:
    using Sessions = std::map<std::string, TelevisionSession>;
    using Edit = std::function<void(Sessions&)>;

    void refresh();
    void change(const std::string& key, const std::function<void(TelevisionSession&)>& edit);

    std::mutex mutex_;
    JsonStoreFile file_;
    Sessions sessions_;
    // Changes not written yet (the file's lock or the write failed), replayed over what another process wrote.
    std::vector<Edit> unsaved_;
};

}  // namespace vistagon
