/*
 * Gives every tool call the same `MCPError` sentence, while the calls made by the session loop
 * finish at once and change nothing. Most members are coroutines, so their error appears when the
 * result is awaited; the three that return a path or a text throw at the call itself. Nothing here
 * keeps state or needs an order of calls. A derived class such as `MCPSession` replaces members
 * one by one, and a tool it does not override keeps this answer.
 */
#include "Vistagon/MCP/MCPServices.h"

#include "Vistagon/MCP/MCPError.h"

namespace vistagon {

namespace {

// `[[noreturn]]` lets the members that return a path or a text end with this call and have no
// return statement.
[[noreturn]] void unavailable() { throw MCPError(UnavailableMCPServices::unavailableSentence); }

}  // namespace

using Json = MCPServices::Json;
using TelevisionID = std::optional<std::string>;

// The bare `co_return` is what makes each of these a coroutine; with an empty body they would
// return no awaitable at all.
asio::awaitable<void> UnavailableMCPServices::playNextQueued(const std::string&, const VideoURL&) { co_return; }
asio::awaitable<void> UnavailableMCPServices::pauseSlideshow() { co_return; }
asio::awaitable<void> UnavailableMCPServices::stopMediaServer() { co_return; }

// The `co_return` after the throw is never reached, but it makes this a coroutine, so the error
// comes out of the `co_await` rather than the call.
asio::awaitable<std::shared_ptr<const Television>> UnavailableMCPServices::television(const TelevisionID&) {
    unavailable();
    co_return nullptr;
}

std::filesystem::path UnavailableMCPServices::episodeFile(const Json&) { unavailable(); }
std::string UnavailableMCPServices::playbackAction(const Json&) { unavailable(); }
std::string UnavailableMCPServices::streamLink(const Json&) { unavailable(); }

// Each tool body fails the same way.
#define VISTAGON_UNAVAILABLE_TOOL(signature)                                                                           \
    asio::awaitable<Json> UnavailableMCPServices::signature {                                                          \
        unavailable();                                                                                                 \
        co_return Json();                                                                                              \
    }

// Commas inside the parameter list's parentheses do not split the macro argument, so a signature
// with several parameters still counts as one.
VISTAGON_UNAVAILABLE_TOOL(searchEpisodes(const Json&))
VISTAGON_UNAVAILABLE_TOOL(listTelevisions())
VISTAGON_UNAVAILABLE_TOOL(play(const std::filesystem::path&, const TelevisionID&, bool))
VISTAGON_UNAVAILABLE_TOOL(playFile(const Json&, const TelevisionID&))
VISTAGON_UNAVAILABLE_TOOL(playbackStatus(const Television&))
VISTAGON_UNAVAILABLE_TOOL(controlPlayback(const std::string&, const Television&))
VISTAGON_UNAVAILABLE_TOOL(playStream(const std::string&, const Television&))
VISTAGON_UNAVAILABLE_TOOL(videoTracks(const Json&, const Television&))
VISTAGON_UNAVAILABLE_TOOL(setVolume(const Json&, const Television&))
VISTAGON_UNAVAILABLE_TOOL(seek(const Json&, const Television&))
VISTAGON_UNAVAILABLE_TOOL(continueWatching())
VISTAGON_UNAVAILABLE_TOOL(queueVideos(const Json&, const TelevisionID&))
VISTAGON_UNAVAILABLE_TOOL(queueStatus(const Television&))
VISTAGON_UNAVAILABLE_TOOL(editQueue(const Json&, const Television&))
VISTAGON_UNAVAILABLE_TOOL(playNextInQueue(const Television&))
VISTAGON_UNAVAILABLE_TOOL(showPhotos(const Json&, const TelevisionID&))
VISTAGON_UNAVAILABLE_TOOL(photoNavigation(const Json&, const Television&))
VISTAGON_UNAVAILABLE_TOOL(slideshow(const Json&, const Television&))
VISTAGON_UNAVAILABLE_TOOL(libraryStatus())
VISTAGON_UNAVAILABLE_TOOL(setMediaFolder(const Json&))
VISTAGON_UNAVAILABLE_TOOL(shareLibrary())
VISTAGON_UNAVAILABLE_TOOL(stopServer())

#undef VISTAGON_UNAVAILABLE_TOOL

}  // namespace vistagon
