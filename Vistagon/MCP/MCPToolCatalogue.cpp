// The 22 tools as "tools/list" shows them to an assistant. The descriptions are written for the assistant and
// tell it how the tools fit together; change them only with care.
#include "Vistagon/MCP/VistagonMCP.h"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace vistagon {

namespace {

using Json = nlohmann::json;

// One-member schema object. The double braces matter: nlohmann::json reads a list of pairs that
// each begin with a string as an object, so type("string") gives {"type": "string"}.
Json type(std::string_view name) { return Json{{"type", name}}; }
// Schema for an argument that may come in either of two JSON types, such as a track number or a
// language. Json::array is needed here: a bare {first, second} of two strings would itself be read
// as a key and its value, and unionOf("integer", "string") would give {"type": {"integer":
// "string"}} instead of {"type": ["integer", "string"]}.
Json unionOf(std::string_view first, std::string_view second) { return Json{{"type", Json::array({first, second})}}; }
// Schema for a text argument limited to fixed words. textChoice({"file", "folder"}) gives {"type":
// "string", "enum": ["file", "folder"]}, with the words in the order given. The words have to
// match what the tool's body compares against, because callTool passes arguments on without
// checking them against the schema.
Json textChoice(std::initializer_list<std::string_view> values) {
    // Starts as an explicit array, so that the enum is a JSON array whatever the number of values,
    // two text values included.
    Json choices = Json::array();
    for (const auto value : values)
        choices.push_back(value);
    return Json{{"type", "string"}, {"enum", std::move(choices)}};
}
// Schema for a list whose elements share one type: listOf("integer") gives {"type": "array",
// "items": {"type": "integer"}}. It sets no minimum length, so an empty list also fits.
Json listOf(std::string_view element) { return Json{{"type", "array"}, {"items", type(element)}}; }

// Shared by the tools that accept television_id, so that they describe it alike. callTool reads
// that argument as optional text for whichever tool is called, and none of the entries below lists
// it as required; without it the services get an empty optional and choose what to do.
const Json televisionID = type("string");

// Whether the input schema has a "required" member at all. With given and no keys the member is an
// empty array; with absent it is left out. Only list_televisions uses absent.
enum class Required { absent, given };
// Which annotations a tool carries. readOnlyAlone gives readOnlyHint true and nothing else,
// readOnly adds destructiveHint false, and changing gives false for both. In MCP a missing
// destructiveHint counts as true for a tool that is not read-only, so a changing tool has to state
// the false.
enum class Hints { readOnlyAlone, readOnly, changing };

// Builds one entry of the list from its parts. Each key in required should also be a key of
// properties; nothing here compares the two. The parts end up in nlohmann::json objects, which
// sort their keys, so the order in which properties are written below does not reach the client,
// while the order of required keys and enum words does.
Json tool(std::string_view name, std::string_view description, Json properties,
          std::initializer_list<std::string_view> required, Hints hints, Required requiredMember = Required::given) {
    // An argument written as {} arrives as a null Json, and "properties" must be an object in JSON
    // Schema, so null becomes an empty object. The null test runs before the move, so it still
    // sees the original value.
    Json schema = {{"type", "object"}, {"properties", properties.is_null() ? Json::object() : std::move(properties)}};
    // Set before the keys are added, so that a tool without required keys still shows "required":
    // [].
    if (requiredMember == Required::given)
        schema["required"] = Json::array();
    // Required::absent only works with an empty list. With a key in it, operator[] would create
    // the member as null and push_back would turn that into an array, bringing "required" back.
    for (const auto key : required)
        schema["required"].push_back(key);
    // True for both read-only kinds and false for changing. A new tool that alters playback, a
    // queue or the session needs Hints::changing, or a client may run it as a mere query.
    Json annotations = {{"readOnlyHint", hints != Hints::changing}};
    // The two discovery tools carry no destructive hint at all.
    if (hints != Hints::readOnlyAlone)
        annotations["destructiveHint"] = false;
    // The member names are fixed by the MCP tool format, inputSchema with its capital S included.
    return Json{{"name", name},
                {"description", description},
                {"inputSchema", std::move(schema)},
                {"annotations", std::move(annotations)}};
}

// Builds the whole list in one go; tools() calls it and keeps the result. Each name must also be
// in the table of MCPToolDispatch.cpp, where callTool looks it up by exact text: a name present
// only here would be offered and then fail with "Unknown Vistagon tool." The two lists are in
// different orders, which does no harm.
Json makeCatalogue() {
    // Entries reach the assistant in this order. The property keys are the names under which the
    // tools read their arguments, so renaming one here, such as from_start, without renaming it
    // there means the value sent is ignored or reported as not given.
    return Json::array({
        tool("search_episodes", "Search downloaded videos by filename, title, or episode code.",
             {{"query", type("string")}}, {"query"}, Hints::readOnlyAlone),
        tool("list_televisions",
             "List TVs that can play Vistagon videos on the local network. A TV the person renamed in Vistagon also "
             "has deviceName, the name the TV reports; match the person's words against either.",
             Json::object(), {}, Hints::readOnlyAlone, Required::absent),
        tool("play_episode",
             "Play an episode ID returned by search_episodes. Resumes saved playback by default; set from_start to "
             "true to restart. Replaces any video currently playing on the chosen TV.",
             {{"id", type("integer")}, {"television_id", televisionID}, {"from_start", type("boolean")}}, {"id"},
             Hints::changing),
        tool("play_file",
             "Play a local MP4, MOV, MKV, AVI, or TS (such as a DVB recording), or a copied DVD (a folder with "
             "VIDEO_TS or an ISO image), using an exact absolute path. Use this when the user provides a file path, "
             "even if it is outside the media library. Vistagon asks for local approval for files outside the "
             "library. Resumes saved playback by default; set from_start to true to restart. Replaces any video "
             "currently playing on the chosen TV.",
             {{"path", type("string")}, {"television_id", televisionID}, {"from_start", type("boolean")}}, {"path"},
             Hints::changing),
        tool("playback_status", "Read the current TV playback state and Vistagon title when available.",
             {{"television_id", televisionID}}, {}, Hints::readOnly),
        tool("control_playback",
             "Pause, resume, or stop the current video. Next and previous follow library order for videos served by "
             "this MCP session.",
             {{"action", textChoice({"pause", "resume", "stop", "next", "previous"})}, {"television_id", televisionID}},
             {"action"}, Hints::changing),
        tool("play_stream", "Play a direct HTTP or HTTPS HLS .m3u8 stream on the TV.",
             {{"url", type("string")}, {"television_id", televisionID}}, {"url"}, Hints::changing),
        tool("video_tracks",
             "List the audio and subtitle tracks of the video playing on the TV, or switch them. Audio can be "
             "switched in MKV files; subtitles include embedded MKV text tracks and SRT files next to the video, "
             "such as Episode.en.srt. Give audio and subtitles as a track number or language (for example eng), "
             "subtitles may also be off or automatic, and scope file or folder remembers the choice for this video "
             "or every video in its folder. Switching restarts the video at the same position.",
             {{"audio", unionOf("integer", "string")},
              {"subtitles", unionOf("integer", "string")},
              {"scope", textChoice({"file", "folder"})},
              {"television_id", televisionID}},
             {}, Hints::changing),
        tool("set_volume",
             "Change the TV's master volume (the same one the remote controls): set level 0\u2013100, change by a "
             "relative amount such as -5 or 10, and/or mute or unmute. Increases are limited to 20 per call.",
             {{"level", type("integer")},
              {"change", type("integer")},
              {"mute", type("boolean")},
              {"television_id", televisionID}},
             {}, Hints::changing),
        tool("seek",
             "Move the local video playing from this MCP session to a time. Give time as H:MM:SS, MM:SS, or seconds, "
             "or give offset_seconds to skip forward (positive) or back (negative) from the current position.",
             {{"time", unionOf("string", "integer")},
              {"offset_seconds", type("integer")},
              {"television_id", televisionID}},
             {}, Hints::changing),
        tool("continue_watching",
             "List what to watch next, as Vistagon's Continue Watching in the app and on the phone: videos started "
             "and not finished, which resume at position_seconds, and the episode after one finished recently (kind "
             "next_episode). Newest first, one per folder. Use it when the person asks to continue watching or for "
             "the next episode without naming one; play an id with play_episode.",
             Json::object(), {}, Hints::readOnly),
        tool("queue_videos",
             "Add videos to the end of the TV's Up Next queue, using episode IDs from search_episodes and/or exact "
             "absolute paths of MP4, MOV, MKV, AVI, or TS files or copied DVDs. When the current video plays to the "
             "end, the first queued video starts automatically and resumes from its saved position. Files outside "
             "the media library require confirmation on the Mac.",
             {{"ids", listOf("integer")}, {"paths", listOf("string")}, {"television_id", televisionID}}, {},
             Hints::changing),
        tool("queue_status", "List the TV's Up Next queue with 1-based positions.", {{"television_id", televisionID}},
             {}, Hints::readOnly),
        tool("edit_queue",
             "Change the TV's Up Next queue: move a video from position to another position, remove the video at "
             "position, or clear the queue. Positions come from queue_status and start at 1.",
             {{"action", textChoice({"move", "remove", "clear"})},
              {"position", type("integer")},
              {"to", type("integer")},
              {"television_id", televisionID}},
             {"action"}, Hints::changing),
        tool("play_next_in_queue",
             "Skip to the first video in the TV's Up Next queue now and remove it from the queue.",
             {{"television_id", televisionID}}, {}, Hints::changing),
        tool("show_photos",
             "Show a JPEG, PNG, HEIC, or TIFF photo, or the photos in a folder and its subfolders in filename order, "
             "using an exact absolute path. Optionally choose a 1-based start photo. Paths outside the media library "
             "require confirmation on the Mac. Replaces what is playing on the TV.",
             {{"path", type("string")}, {"start", type("integer")}, {"television_id", televisionID}}, {"path"},
             Hints::changing),
        tool("photo_navigation",
             "Show the next or previous photo from the last show_photos selection. Pauses an automatic slideshow.",
             {{"action", textChoice({"next", "previous"})}, {"television_id", televisionID}}, {"action"},
             Hints::changing),
        tool("slideshow",
             "Start, pause, or check an automatic seamless slideshow of the last show_photos selection (at least two "
             "photos). It loops from the last photo to the first. With FFmpeg the transitions are seamless; without "
             "it photos change one at a time and the TV may show its loader between them. Only one TV runs a "
             "slideshow at a time.",
             {{"action", textChoice({"start", "pause", "status"})},
              {"interval_seconds", Json{{"type", "integer"}, {"enum", {3, 5, 10, 30}}}},
              {"television_id", televisionID}},
             {"action"}, Hints::changing),
        tool("library_status", "Read the media library folders and server status for this Vistagon MCP session.",
             Json::object(), {}, Hints::readOnly),
        tool("set_media_folder",
             "Search a single different folder instead of the Vistagon library for this MCP session. Requires "
             "confirmation on the Mac.",
             {{"path", type("string")}}, {"path"}, Hints::changing),
        tool("share_library",
             "Advertise the current library on the local network for browsing from the TV remote. Requires "
             "confirmation on the Mac.",
             Json::object(), {}, Hints::changing),
        tool("stop_server", "Stop this MCP session\u2019s Vistagon server and any streams it is serving.",
             Json::object(), {}, Hints::changing),
    });
}

}  // namespace

// Hands out a reference to one shared, constant list that lives until the program ends, so callers
// can keep the reference and need not copy. If building it throws, the static stays unset and the
// next call tries again.
const nlohmann::json& VistagonMCP::tools() {
    // Built on first use; C++ makes that once even when threads race on it.
    static const Json catalogue = makeCatalogue();
    return catalogue;
}

}  // namespace vistagon
