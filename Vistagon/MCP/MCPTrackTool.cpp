// "video_tracks": the audio and subtitle tracks of what a TV plays from this session, and the choice among them.
#include "Vistagon/MCP/MCPSession.h"

#include "Platform/Defaults.h"
#include "Platform/JsonCoding.h"
#include "Platform/Text.h"
#include "Vistagon/MCP/MCPArguments.h"
#include "Vistagon/MCP/MCPError.h"

namespace vistagon {

using Json = nlohmann::json;
using MCPResultObjects::displayText;

namespace {

// Thrown both when the session has no server and when the TV's current media is not a file of that
// server.
constexpr const char* notPlayingHere = "Play a local video through this MCP session first.";

// Keeps the subtitle tracks that are text, in their original order. The listing and the matching
// both go through it, so a track that is not listed cannot be chosen: if 3 is text and 4 is not,
// asking for 4 fails with "No track number 4."
std::vector<MediaTrack> textSubtitles(const VideoTracks& tracks) {
    std::vector<MediaTrack> text;
    for (const auto& track : tracks.subtitles)
        if (track.isTextSubtitle())
            text.push_back(track);
    return text;
}

}  // namespace

// playsDTS affects only audio whose codec starts with A_DTS, a prefix test that also covers
// variants such as A_DTS/LOSSLESS. TrueHD and MLP count as unplayable on every TV, and other audio
// and all subtitles as playable.
Json MCPSession::describeTrack(const MediaTrack& track, bool playsDTS) {
    bool playable = true;
    if (track.kind == MediaTrack::Kind::audio) {
        if (track.codec == "A_TRUEHD" || track.codec == "A_MLP")
            playable = false;
        else if (track.codec.starts_with("A_DTS"))
            playable = playsDTS;
    }
    // "und" is the ISO 639 code for an undetermined language.
    return Json{{"number", track.number},
                {"label", displayText(track.label())},
                {"language", displayText(track.language.value_or("und"))},
                {"codec", track.isExternal() ? std::string("SRT file") : MediaTrack::formatName(track.codec)},
                {"tv_can_play", playable}};
}

// Returns the first track that fits, or throws when a number or text fits none. An empty result
// means that no usable value was given, and the caller decides what that means: audio keeps the
// current track, subtitles report an error.
std::optional<MediaTrack> MCPSession::matchTrack(const Json* value, const std::vector<MediaTrack>& tracks) {
    if (value == nullptr)
        return std::nullopt;
    // Compares the track's own number, not its place in the list, and never falls back to text.
    if (const auto number = JsonCoding::optionalInt(*value)) {
        for (const auto& track : tracks)
            if (track.number == *number)
                return track;
        throw MCPError("No track number " + std::to_string(*number) + ".");
    }
    if (!value->is_string())
        return std::nullopt;
    const std::string query = text::lowercased(value->get<std::string>());
    // Both tests run on one track before the next is tried, so track order decides. "en" fits the
    // language "eng", but "english" does not and needs a label that contains it.
    for (const auto& track : tracks) {
        if (track.language && text::lowercased(*track.language).starts_with(query))
            return track;
        if (text::lowercased(track.label()).find(query) != std::string::npos)
            return track;
    }
    throw MCPError("No track matches \u201c" + query + "\u201d.");
}

// Needs running_ to be set, as it is used without a check.
Json MCPSession::trackListing(const std::filesystem::path& file, const VideoTracks& tracks,
                              const Television& television, bool playsDTS) {
    auto& server = *running_;
    // Read here rather than passed in, so that a listing made after applyTracks reflects the
    // change.
    const auto selection = server.trackSelection(file);
    Json audioTracks = Json::array();
    for (const auto& track : tracks.audio)
        audioTracks.push_back(describeTrack(track, playsDTS));
    Json subtitleTracks = Json::array();
    for (const auto& track : textSubtitles(tracks))
        subtitleTracks.push_back(describeTrack(track, playsDTS));

    Json listing = {{"title", displayText(file.filename().native())},
                    {"audio_tracks", std::move(audioTracks)},
                    {"subtitle_tracks", std::move(subtitleTracks)}};
    // "audio" is a track object, or plain text when there is no track. Without a choice the first
    // track is shown, since that is the one playing.
    if (selection.audio)
        listing["audio"] = describeTrack(*selection.audio, playsDTS);
    else if (!tracks.audio.empty())
        listing["audio"] = describeTrack(tracks.audio.front(), playsDTS);
    else
        listing["audio"] = "not selectable";
    if (const auto* track = selection.subtitleTrack())
        listing["subtitles"] = describeTrack(*track, playsDTS);
    else
        listing["subtitles"] = selection.subtitlesOff() ? "off" : "automatic";
    listing["remembered_for"] = selection.scope ? std::string(rawValue(*selection.scope)) : std::string("nothing");
    listing["audio_note"] =
        displayText(server.audioNote(file, television).value_or("The TV plays this audio track as it is."));
    listing["video_note"] =
        displayText(server.videoNote(file, television).value_or("The TV plays this video as it is."));
    return listing;
}

// Lists the tracks, or changes the choice and then lists them.
asio::awaitable<Json> MCPSession::videoTracks(const Json& arguments, const Television& television) {
    auto server = running_;
    if (!server)
        throw MCPError(notPlayingHere);
    const auto playback = co_await television.playback();
    const auto file = server->fileURL(playback.mediaURL);
    if (!file)
        throw MCPError(notPlayingHere);
    const auto tracks = server->tracks(*file);
    const bool playsDTS = television.capabilities(defaults_).playsDTS;
    // A file without choices is still listed when there is an audio note to report.
    if (!tracks.hasChoices() && !server->audioNote(*file, television))
        throw MCPError("This video has no other audio tracks or subtitles to choose. Audio can be switched in MKV "
                       "files, and subtitles also come from SRT files next to the video.");
    const auto selection = server->trackSelection(*file);

    const Json* audio = MCPArguments::argument("audio", arguments);
    const Json* subtitles = MCPArguments::argument("subtitles", arguments);
    // A scope on its own changes nothing.
    if (audio == nullptr && subtitles == nullptr)
        co_return trackListing(*file, tracks, television, playsDTS);

    // Any scope other than "folder", or none, means this file only.
    const auto scope = MCPArguments::string(arguments, "scope") == "folder" ? TrackScope::folder : TrackScope::file;
    // The choice is built anew and applied as a whole, so whatever the call leaves out must be
    // carried over from the current selection: delay, audio and subtitles.
    TrackChoice choice;
    if (selection.subtitleDelay != 0)
        choice.subtitleDelay = selection.subtitleDelay;

    // Audio is settled first, so its failure is the one reported when both values are wrong.
    auto chosenAudio = matchTrack(audio, tracks.audio);
    if (!chosenAudio)
        chosenAudio = selection.audio;
    // The first track is what plays without a choice: it is never stored as a preference.
    if (chosenAudio && !(!tracks.audio.empty() && *chosenAudio == tracks.audio.front()))
        choice.audio = TrackKey(*chosenAudio);

    if (subtitles != nullptr) {
        // A number leaves word empty, which equals neither "off" nor "automatic", so it goes on to
        // matchTrack.
        const auto word =
            subtitles->is_string() ? std::optional(text::lowercased(subtitles->get<std::string>())) : std::nullopt;
        if (word == "off") {
            choice.subtitles = TrackChoice::Off{};
        } else if (word == "automatic") {
            choice.subtitles = TrackChoice::Automatic{};
        } else {
            const auto track = matchTrack(subtitles, textSubtitles(tracks));
            // Reached for a value that is neither number nor text, such as a list.
            if (!track)
                throw MCPError("Choose subtitles by number, language, off, or automatic.");
            choice.subtitles = TrackKey(*track);
        }
    } else if (const auto* track = selection.subtitleTrack()) {
        choice.subtitles = TrackKey(*track);
    } else if (selection.subtitlesOff()) {
        choice.subtitles = TrackChoice::Off{};
    } else {
        choice.subtitles = TrackChoice::Automatic{};
    }

    // Both values have been matched by now, so a wrong one throws before anything is applied.
    co_await server->applyTracks(choice, scope, *file, television);
    co_return trackListing(*file, tracks, television, playsDTS);
}

}  // namespace vistagon
