// The Up Next queues: "queue_videos", "queue_status", "edit_queue", "play_next_in_queue" and the advance after a
// video ends.
#include "Vistagon/MCP/MCPSession.h"

#include <exception>
#include <utility>

#include <unistd.h>

#include "Vistagon/Confirmations/Confirmations.h"
#include "Vistagon/Confirmations/ToolConfirmations.h"
#include "Vistagon/MCP/MCPArguments.h"
#include "Vistagon/MCP/MCPError.h"
#include "VistagonServer/Library/LibraryFolders.h"

namespace vistagon {

using Json = nlohmann::json;
using MCPResultObjects::displayText;

namespace {

namespace fs = std::filesystem;

// A position argument counts when it names one of `count` files.
std::optional<std::size_t> validPosition(const std::optional<std::int64_t>& position, std::size_t count) {
    // The order of the tests matters: negatives are gone before the cast to unsigned. For a count
    // of 3, positions 1 to 3 become indexes 0 to 2; 0 and 4 give nothing, and so does an empty
    // queue.
    if (!position || *position < 1 || static_cast<std::uint64_t>(*position) > count)
        return std::nullopt;
    return static_cast<std::size_t>(*position - 1);
}

// Written straight to the descriptor: standard output carries the protocol, and this line must not wait on a lock.
void reportAdvanceFailure(const std::string& reason) {
    const std::string line = "Vistagon could not play the next queued video: " + reason + "\n";
    std::size_t written = 0;
    // A write may take only part of the line, so the loop goes on from the first unwritten byte.
    while (written < line.size()) {
        const ssize_t count = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        // An error or a zero count drops the rest of the line. The loop repeats only after
        // progress, so it cannot spin.
        if (count <= 0)
            return;
        written += static_cast<std::size_t>(count);
    }
}

}  // namespace

// Positions start at 1 and follow the queue's present order. They are the numbers edit_queue
// takes, and they shift after each change.
Json MCPSession::queueStatusObject(const Television& television) const {
    Json entries = Json::array();
    std::int64_t position = 0;
    for (const auto& file : queues_.queue(television.controlURL))
        entries.push_back({{"position", ++position}, {"title", displayText(file.filename().native())}});
    return Json{{"television", displayText(television.displayName())},
                {"queue", std::move(entries)},
                {"note", "When the current video plays to the end, the first queued video starts while this MCP "
                         "session is running."}};
}

// Works through the whole list before it changes anything: one unknown id or refused path rejects
// the request, and nothing is queued. Files named by id come before those named by path, each
// group in the order given.
asio::awaitable<Json> MCPSession::queueVideos(const Json& arguments, const std::optional<std::string>& televisionID) {
    const auto ids = MCPArguments::integerList(arguments, "ids").value_or(std::vector<std::int64_t>());
    const auto paths = MCPArguments::stringList(arguments, "paths").value_or(std::vector<std::string>());
    if (ids.empty() && paths.empty())
        throw MCPError("Provide episode IDs from search_episodes or absolute video paths.");
    std::vector<fs::path> files;
    for (const auto id : ids) {
        const auto* file = identifiers_.file(id);
        if (file == nullptr)
            throw MCPError("Episode ID " + std::to_string(id) + " not found. Search again.");
        fs::path canonical = LibraryFolders::canonicalPath(*file);
        std::error_code error;
        // The same test episodeFile makes: the resolved path must still lie in a media folder and
        // exist.
        if (!LibraryFolders::contains(canonical, mediaFolders()) || !fs::exists(canonical, error))
            throw MCPError("Episode ID " + std::to_string(id)
                           + " is no longer available in the Vistagon media library. Search again.");
        files.push_back(std::move(canonical));
    }
    for (const auto& path : paths)
        files.push_back(Confirmations::videoFile(path));

    co_await toolConfirmations().queueVideos(files);
    const auto television = co_await televisionNamed(televisionID);
    // The queue stores files under the control URL alone, so the Television itself is kept here
    // for playNextQueued, which needs it to start the next video. An entry already present is left
    // as it is.
    queueTelevisions_.try_emplace(television.controlURL, television);
    queues_.append(files, television.controlURL);
    co_return queueStatusObject(television);
}

asio::awaitable<Json> MCPSession::queueStatus(const Television& television) { co_return queueStatusObject(television); }

// Edits a copy of the queue and writes it back at the end, so a refused action leaves the stored
// queue untouched.
asio::awaitable<Json> MCPSession::editQueue(const Json& arguments, const Television& television) {
    std::vector<fs::path> files = queues_.queue(television.controlURL);
    // Worked out for each action but required only by remove and move; clear ignores it.
    const auto position = validPosition(MCPArguments::integer(arguments, "position"), files.size());
    const auto action = MCPArguments::string(arguments, "action");
    if (action == "clear") {
        files.clear();
    } else if (action == "remove") {
        if (!position)
            throw MCPError("Choose a position shown by queue_status.");
        files.erase(files.begin() + static_cast<std::ptrdiff_t>(*position));
    } else if (action == "move") {
        const auto to = validPosition(MCPArguments::integer(arguments, "to"), files.size());
        if (!position || !to)
            throw MCPError("Choose position and to values shown by queue_status.");
        auto moved = std::move(files[*position]);
        files.erase(files.begin() + static_cast<std::ptrdiff_t>(*position));
        // The target is the position in the finished list. Moving 1 to 3 in A, B, C, D first
        // leaves B, C, D, then inserts at index 2 and gives B, C, A, D. The last position is valid
        // too: index 3 is then the end of the shortened list.
        files.insert(files.begin() + static_cast<std::ptrdiff_t>(*to), std::move(moved));
    } else {
        throw MCPError("Choose move, remove, or clear.");
    }
    // Decided before files is moved away below. queueTelevisions_ has an entry only while the TV's
    // queue holds something, and the entry is refreshed with the Television just used.
    if (files.empty())
        queueTelevisions_.erase(television.controlURL);
    else
        queueTelevisions_.insert_or_assign(television.controlURL, television);
    queues_.setQueue(std::move(files), television.controlURL);
    co_return queueStatusObject(television);
}

asio::awaitable<Json> MCPSession::playNextInQueue(const Television& television) {
    // Taken off before the playback starts: a file that fails to play is not offered again.
    const auto next = queues_.popFirst(television.controlURL);
    if (!next)
        throw MCPError("The queue for this TV is empty.");
    const fs::path file = *next;
    // Counted before the await, so videos queued while playback starts are not included.
    const auto remaining = static_cast<std::int64_t>(queues_.queue(television.controlURL).size());
    if (remaining == 0)
        queueTelevisions_.erase(television.controlURL);
    const auto outcome =
        co_await startPlayback([&](MCPMediaServer& server) { return server.play(file, television, false); });
    auto result = MCPResultObjects::playResult(outcome, television, file.filename().native());
    result["queue_remaining"] = remaining;
    co_return result;
}

// Starts the next video after one has ended, with no request waiting for an answer. Which video
// ended makes no difference; only the TV's queue counts.
asio::awaitable<void> MCPSession::playNextQueued(const std::string& televisionControlURL, const VideoURL&) {
    const auto queued = queueTelevisions_.find(televisionControlURL);
    // Without a queue, a known Television or a running server it returns quietly, and the queue
    // stays as it was.
    if (!queues_.hasQueue(televisionControlURL) || queued == queueTelevisions_.end() || !running_)
        co_return;
    // Copied because the entry may be erased just below, and because the map can change during the
    // awaits.
    const Television television = queued->second;
    // The result can be dereferenced because hasQueue was checked above and nothing has been
    // awaited since.
    const fs::path file = *queues_.popFirst(televisionControlURL);
    if (!queues_.hasQueue(televisionControlURL))
        queueTelevisions_.erase(televisionControlURL);
    // A slideshow on this TV has to end first, or its next photo would replace the video.
    // Slideshows on other TVs go on.
    if (slideshow_ && slideshow_->television == televisionControlURL)
        co_await pauseSlideshow();
    std::optional<std::string> failure;
    try {
        // Read again, since the server may have gone while the slideshow was stopping. The local
        // pointer keeps it alive during play.
        auto server = running_;
        if (!server)
            throw MCPError("The media server has stopped.");
        co_await server->play(file, television, false);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // There is no caller to tell, so the reason goes to standard error. The file has already left
    // the queue and is not put back.
    if (failure)
        reportAdvanceFailure(*failure);
}

}  // namespace vistagon
