// "search_episodes", "continue_watching", "list_televisions" and "library_status".
#include "Vistagon/MCP/MCPSession.h"

#include "Vistagon/MCP/MCPArguments.h"
#include "VistagonServer/Library/MovieCatalog.h"

namespace vistagon {

using Json = nlohmann::json;
using MCPResultObjects::displayText;

// All folders share one limit, and they are searched in the order mediaFolders gives them. With 3
// matches already found, the next folder is asked for searchLimit - 3 more, so an early folder can
// use up the whole allowance.
asio::awaitable<Json> MCPSession::searchEpisodes(const Json& arguments) {
    const auto terms = MCPArguments::searchTerms(arguments);
    std::vector<std::filesystem::path> matches;
    for (const auto& folder : mediaFolders()) {
        // The cast keeps the subtraction signed: reaching or passing the limit gives zero or less,
        // which the next test catches, instead of a huge unsigned number.
        const auto missing = searchLimit - static_cast<std::int64_t>(matches.size());
        if (missing <= 0)
            break;
        try {
            const auto found = MovieCatalog::scanMovies(folder, terms, missing);
            matches.insert(matches.end(), found.begin(), found.end());
        } catch (const std::exception&) {
            // A folder that is gone or unreadable adds nothing; the others are still searched.
        }
    }
    Json entries = Json::array();
    // Numbers are handed out only for files that are reported. A path found through two
    // overlapping folders is listed twice, under the same id.
    for (const auto& file : matches)
        entries.push_back({{"id", fileID(file)}, {"title", displayText(file.filename().native())}});
    co_return Json{{"matches", std::move(entries)}};
}

asio::awaitable<Json> MCPSession::continueWatching() {
    Json videos = Json::array();
    for (auto& video : continueWatchingVideos())
        videos.push_back(std::move(video));
    co_return Json{{"videos", std::move(videos)}};
}

asio::awaitable<Json> MCPSession::listTelevisions() {
    Json entries = Json::array();
    for (const auto& television : co_await refreshTelevisions()) {
        Json entry = {{"name", displayText(television.displayName())}, {"id", displayText(television.controlURL)}};
        // Only a TV with a custom name gets this member.
        if (television.customName)
            entry["deviceName"] = displayText(television.deviceName);
        entries.push_back(std::move(entry));
    }
    co_return Json{{"televisions", std::move(entries)}};
}

asio::awaitable<Json> MCPSession::libraryStatus() {
    Json folders = Json::array();
    for (const auto& folder : mediaFolders())
        folders.push_back(displayText(folder.native()));
    // The null test on running_ comes first in "sharing", so with no server running it reads false
    // and nothing is dereferenced.
    co_return Json{{"folders", std::move(folders)},
                   {"source", sessionFolder_ ? "this MCP session" : "Vistagon app library"},
                   {"sharing", running_ != nullptr && running_->advertisesLibrary()},
                   {"server_running", running_ != nullptr}};
}

}  // namespace vistagon
