// "play_episode", "play_file", "play_stream", "playback_status" and "control_playback".
#include "Vistagon/MCP/MCPSession.h"

#include "Vistagon/MCP/MCPArguments.h"
#include "Vistagon/MCP/MCPError.h"
#include "VistagonServer/Library/LibraryFolders.h"

namespace vistagon {

using Json = nlohmann::json;

// Turns the number in a request back into a path and checks it again at the time of playing, since
// the media folders or the file may have changed after the search that gave out the number.
std::filesystem::path MCPSession::episodeFile(const Json& arguments) {
    const auto id = MCPArguments::integer(arguments, "id");
    if (!id)
        throw MCPError("Provide an ID returned by search_episodes.");
    // The pointer leads into the identifiers' own storage, which may move when another file gets a
    // number. It is used at once and not kept.
    const auto* file = identifiers_.file(*id);
    if (file == nullptr)
        throw MCPError("Episode ID not found. Search again before playing.");
    // The real path is what is checked and what is played, so a link cannot lead out of the library afterwards.
    const std::filesystem::path canonical = LibraryFolders::canonicalPath(*file);
    // With the error code, a failing existence check counts as not there instead of throwing.
    std::error_code error;
    if (!LibraryFolders::contains(canonical, mediaFolders()) || !std::filesystem::exists(canonical, error))
        throw MCPError("This file is no longer available in the Vistagon media library. Search again.");
    return canonical;
}

asio::awaitable<Json> MCPSession::playFile(const Json& arguments, const std::optional<std::string>& televisionID) {
    // The checked path is the canonical one, so a link inside the library that leads out of it is asked for.
    const auto file = Confirmations::videoFile(MCPArguments::string(arguments, "path"));
    // The confirmation gets the same resolved path that is played afterwards, and playback waits
    // until it has returned.
    co_await toolConfirmations().playFile(file);
    const bool fromStart = MCPArguments::boolean(arguments, "from_start").value_or(false);
    co_return co_await play(file, televisionID, fromStart);
}

asio::awaitable<Json> MCPSession::playbackStatus(const Television& television) {
    co_return co_await status(television);
}

std::string MCPSession::playbackAction(const Json& arguments) { return MCPArguments::playbackAction(arguments); }

asio::awaitable<Json> MCPSession::controlPlayback(const std::string& action, const Television& television) {
    // These two answer with the result of adjacentVideo; the other actions answer with a fresh
    // status.
    if (action == "next" || action == "previous")
        co_return co_await adjacentVideo(television, action == "next");
    // Whatever is neither pause nor resume ends up as stop, so the action has to be checked before
    // it is passed in.
    const auto command = action == "pause"    ? TelevisionControl::pause
                         : action == "resume" ? TelevisionControl::resume
                                              : TelevisionControl::stop;
    // The status is asked for after the command has completed, so it is not the state from before
    // it.
    co_await control(command, television);
    co_return co_await status(television);
}

std::string MCPSession::streamLink(const Json& arguments) { return MCPArguments::streamLink(arguments); }

// The lambda refers to link and television, which the caller has to keep alive until this
// coroutine finishes.
asio::awaitable<Json> MCPSession::playStream(const std::string& link, const Television& television) {
    const auto outcome =
        co_await startPlayback([&](MCPMediaServer& server) { return server.playStream(link, television); });
    co_return MCPResultObjects::playResult(outcome, television, MCPArguments::streamTitle(link));
}

}  // namespace vistagon
