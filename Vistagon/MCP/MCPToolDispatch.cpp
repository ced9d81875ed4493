// "tools/call": from a tool's name to its steps. Which tools resolve the TV before their body, and which pause a
// running slideshow first, is data in one table.
#include "Vistagon/MCP/VistagonMCP.h"

#include <optional>
#include <string>

#include "Platform/JsonCoding.h"
#include "Vistagon/MCP/MCPError.h"
#include "Vistagon/MCP/MCPServices.h"

namespace vistagon {

namespace {

using Json = nlohmann::json;

struct ToolCall {
    MCPServices& services;
    const Json& arguments;
    const std::optional<std::string>& televisionID;

    // "TV first": a television id that names no TV fails before anything of the body happens.
    asio::awaitable<std::shared_ptr<const Television>> television() const {
        auto found = co_await services.television(televisionID);
        if (!found)
            throw MCPError("No TV was found.");
        co_return found;
    }
};

using Steps = asio::awaitable<Json> (*)(const ToolCall&);

// The steps of a tool that resolves its TV first and then runs its body.
template <asio::awaitable<Json> (MCPServices::*body)(const Television&)>
asio::awaitable<Json> onTelevision(const ToolCall& call) {
    const auto television = co_await call.television();
    co_return co_await (call.services.*body)(*television);
}

template <asio::awaitable<Json> (MCPServices::*body)(const Json&, const Television&)>
asio::awaitable<Json> onTelevisionWithArguments(const ToolCall& call) {
    const auto television = co_await call.television();
    co_return co_await (call.services.*body)(call.arguments, *television);
}

// The steps of a tool that checks one argument, then resolves its TV, then runs its body with the checked value.
template <std::string (MCPServices::*check)(const Json&),
          asio::awaitable<Json> (MCPServices::*body)(const std::string&, const Television&)>
asio::awaitable<Json> checkedOnTelevision(const ToolCall& call) {
    const auto checked = (call.services.*check)(call.arguments);
    const auto television = co_await call.television();
    co_return co_await (call.services.*body)(checked, *television);
}

struct Tool {
    std::string_view name;
    /// Takes over a TV or the session's server: a running slideshow is paused before anything else.
    bool pausesSlideshow;
    Steps steps;
};

// In the order names are compared; the names are distinct, so the order only fixes the cost of a lookup.
const Tool toolTable[] = {
    {"search_episodes", false, [](const ToolCall& call) { return call.services.searchEpisodes(call.arguments); }},
    {"continue_watching", false, [](const ToolCall& call) { return call.services.continueWatching(); }},
    {"list_televisions", false, [](const ToolCall& call) { return call.services.listTelevisions(); }},
    {"play_episode", true,
     [](const ToolCall& call) -> asio::awaitable<Json> {
         const auto file = call.services.episodeFile(call.arguments);
         const bool fromStart = JsonCoding::optionalBool(call.arguments, "from_start").value_or(false);
         co_return co_await call.services.play(file, call.televisionID, fromStart);
     }},
    {"play_file", true, [](const ToolCall& call) { return call.services.playFile(call.arguments, call.televisionID); }},
    {"play_stream", true, checkedOnTelevision<&MCPServices::streamLink, &MCPServices::playStream>},
    {"playback_status", false, onTelevision<&MCPServices::playbackStatus>},
    {"control_playback", true, checkedOnTelevision<&MCPServices::playbackAction, &MCPServices::controlPlayback>},
    {"video_tracks", false, onTelevisionWithArguments<&MCPServices::videoTracks>},
    {"set_volume", false, onTelevisionWithArguments<&MCPServices::setVolume>},
    {"seek", false, onTelevisionWithArguments<&MCPServices::seek>},
    {"queue_videos", false,
     [](const ToolCall& call) { return call.services.queueVideos(call.arguments, call.televisionID); }},
    {"queue_status", false, onTelevision<&MCPServices::queueStatus>},
    {"edit_queue", false, onTelevisionWithArguments<&MCPServices::editQueue>},
    {"play_next_in_queue", true, onTelevision<&MCPServices::playNextInQueue>},
    {"show_photos", true,
     [](const ToolCall& call) { return call.services.showPhotos(call.arguments, call.televisionID); }},
    {"photo_navigation", true, onTelevisionWithArguments<&MCPServices::photoNavigation>},
    {"slideshow", false, onTelevisionWithArguments<&MCPServices::slideshow>},
    {"library_status", false, [](const ToolCall& call) { return call.services.libraryStatus(); }},
    {"set_media_folder", false, [](const ToolCall& call) { return call.services.setMediaFolder(call.arguments); }},
    {"share_library", true, [](const ToolCall& call) { return call.services.shareLibrary(); }},
    {"stop_server", true, [](const ToolCall& call) { return call.services.stopServer(); }},
};

const Tool* findTool(std::string_view name) {
    for (const auto& tool : toolTable)
        if (tool.name == name)
            return &tool;
    return nullptr;
}

}  // namespace

asio::awaitable<Json> VistagonMCP::callTool(const Json& params) {
    const auto argumentsMember = params.find("arguments");
    const Json arguments =
        argumentsMember != params.end() && argumentsMember->is_object() ? *argumentsMember : Json::object();
    const auto televisionID = JsonCoding::optionalString(arguments, "television_id");
    const auto name = JsonCoding::optionalString(params, "name");
    const Tool* tool = name ? findTool(*name) : nullptr;
    if (tool == nullptr)
        throw MCPError("Unknown Vistagon tool.");
    if (tool->pausesSlideshow)
        co_await services_.pauseSlideshow();
    co_return co_await tool->steps(ToolCall{services_, arguments, televisionID});
}

}  // namespace vistagon
