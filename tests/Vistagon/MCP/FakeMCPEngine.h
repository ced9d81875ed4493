/*
 * Stands in for the outside world of an MCP session: the televisions, the media servers and the
 * engine that hands both out. A test fills the engine's public fields, lets the session call its
 * methods, then reads back what was recorded. Television commands take the longest path: the fake
 * server notes them and passes them to the television's own code, whose SOAP requests end in the
 * scripted television and change its state. Failures are sentences set by the test and thrown as
 * exceptions. Nothing here locks, so test and session must not touch these fields at the same
 * time.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Vistagon/MCP/MCPEngine.h"
#include "tests/fakes/ScriptedSOAPTransport.h"

namespace vistagon::test {

/// A UPnP TV in memory: AVTransport and RenderingControl answered from a few values the test sets and reads, every
/// action kept in order.
class ScriptedTelevision {
public:
    // Shared by the test, the scripted television and its transport. Actions change some of these
    // values, so a later query sees what an earlier command did.
    struct State {
        std::string transportState = "NO_MEDIA_PRESENT";
        // Goes into the reply as `TrackURI`. This and the two times below are optional because a
        // missing value leaves its element out of the position reply.
        std::optional<std::string> mediaURL;
        std::optional<std::int64_t> position;
        std::optional<std::int64_t> duration;
        std::int64_t volume = 20;
        bool muted = false;
        // Turns both volume and mute queries into an HTTP 500, while setting them keeps working.
        bool volumeFails = false;
        // Names of the commands received, with the value added for volume and mute, as in
        // `SetVolume 35`. Queries for volume, mute, transport and position do not appear.
        std::vector<std::string> actions;
    };

    // Without volume control the rendering control URL stays unset, which is how a television that
    // cannot be asked for its volume is described. Give two televisions different hosts when a
    // test must tell them apart, since the control URL serves as their identity.
    explicit ScriptedTelevision(std::string name, std::string host = "127.0.0.9", bool volumeControl = true) {
        // The lambda holds the state itself, not this object. A copy of `television` kept by a
        // session can therefore still be answered after the scripted television is gone.
        transport_ = std::make_shared<ScriptedSOAPTransport>(
            [state = state_](const SOAPRequest& request) { return answer(*state, request); });
        television.deviceName = std::move(name);
        television.controlURL = "http://" + host + ":9197/AVTransport";
        television.service = std::string(Television::avTransportService);
        if (volumeControl)
            television.renderingControlURL = "http://" + host + ":9197/RenderingControl";
        television.soap = transport_;
    }

    State& state() { return *state_; }
    std::vector<std::string> actions() const { return state_->actions; }

    // Copies share the transport, so commands sent through a copy show up in `state()` here as
    // well.
    Television television;

private:
    // Finds the text of a plain element: no prefix, no attributes and no nested tags. An element
    // that is missing and one that is empty both give an empty string.
    static std::string element(const std::string& body, const std::string& name) {
        std::smatch match;
        const std::regex pattern("<" + name + ">([^<]*)</" + name + ">");
        return std::regex_search(body, match, pattern) ? match[1].str() : std::string();
    }

    // Writes the H:MM:SS form that UPnP uses for times: 3725 seconds become `1:02:05`, from 3725 /
    // 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5. Hours are not padded.
    static std::string clock(std::int64_t seconds) {
        char text[32];
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
        return text;
    }

    static SOAPResponse answer(State& state, const SOAPRequest& request) {
        const std::string soapAction(request.headers.get("SOAPAction").value_or(""));
        const auto hash = soapAction.find('#');
        // The header is a quoted URI ending in `#Action`. For `"u#Play"`, 8 characters with the
        // hash at 2, this takes 8 - 2 - 2 = 4 characters from position 3, which drops the closing
        // quote and leaves `Play`.
        const auto name = soapAction.substr(hash + 1, soapAction.size() - hash - 2);
        std::map<std::string, std::string> values;
        if (name == "GetVolume" || name == "GetMute") {
            if (state.volumeFails)
                return SOAPResponse{"", 500};
            // Both values are sent for either query; the caller picks the one it asked for.
            values = {{"CurrentVolume", std::to_string(state.volume)}, {"CurrentMute", state.muted ? "1" : "0"}};
        } else {
            // Noted first for all other actions. The branches below then add a value to this
            // entry, or remove it again when the action was only a query.
            state.actions.push_back(name);
        }
        if (name == "SetVolume") {
            state.actions.back() += " " + element(request.body, "DesiredVolume");
            // The body must hold a number here, because `stoll` throws on an empty text.
            state.volume = std::stoll(element(request.body, "DesiredVolume"));
        } else if (name == "SetMute") {
            state.actions.back() += " " + element(request.body, "DesiredMute");
            state.muted = element(request.body, "DesiredMute") == "1";
        } else if (name == "GetTransportInfo") {
            // Queries are taken off the list, so a test can compare the commands exactly, however
            // often the session asks for the state.
            state.actions.pop_back();
            values = {{"CurrentTransportState", state.transportState}};
        } else if (name == "GetPositionInfo") {
            state.actions.pop_back();
            if (state.position)
                values["RelTime"] = clock(*state.position);
            if (state.duration)
                values["TrackDuration"] = clock(*state.duration);
            if (state.mediaURL)
                values["TrackURI"] = *state.mediaURL;
        } else if (name == "Pause") {
            // Only these three move the transport state. Other actions, such as a seek, are noted
            // and answered with success but leave position and media URL as the test set them.
            state.transportState = "PAUSED_PLAYBACK";
        } else if (name == "Play") {
            state.transportState = "PLAYING";
        } else if (name == "Stop") {
            state.transportState = "STOPPED";
        }
        std::string body;
        for (const auto& [key, value] : values)
            body += "<" + key + ">" + value + "</" + key + ">";
        return SOAPResponse{"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" + name
                                + "Response xmlns:u=\"urn:x\">" + body + "</u:" + name
                                + "Response></s:Body></s:Envelope>",
                            200};
    }

    // Created before the constructor body runs, which needs it for the transport's lambda.
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::shared_ptr<ScriptedSOAPTransport> transport_;
};

/// A media server of the session that records what it was asked to do and answers as the test sets it.
class FakeMediaServer final : public MCPMediaServer {
public:
    // Filled in by the engine from what the session asked for when it started the server.
    bool advertising = false;
    bool stopped = false;
    /// The next `play` fails with this sentence.
    std::optional<std::string> playFailure;
    // Returned for files and for stream links alike; photos have their own below.
    PlayOutcome outcome;
    std::vector<std::string> calls;
    /// media URL -> file
    std::map<std::string, std::filesystem::path> served;
    /// The position `seek` reports.
    std::optional<std::int64_t> seekPosition;
    // The tracks each file is said to have; both the track list and the selection are read from
    // here.
    std::map<std::filesystem::path, VideoTracks> videoTracks;
    // The last choice applied, kept once for the whole server and not per file. It is matched
    // against the tracks of whichever file is asked about.
    std::optional<std::pair<TrackChoice, TrackScope>> stored;
    std::optional<std::string> audioSentence;
    std::optional<std::string> videoSentence;
    /// The next `showPhoto` fails with this sentence.
    std::optional<std::string> photoFailure;
    PlayOutcome photoOutcome;
    /// TVs (control URLs) that were shown a photo in a slideshow stream.
    std::set<std::string> slideshows;
    /// What `showsPhotos` answers after a slideshow's interval.
    bool stillShowingPhotos = true;

    bool advertisesLibrary() const override { return advertising; }
    asio::awaitable<PlayOutcome> play(std::filesystem::path file, Television television, bool fromStart) override {
        // An asio coroutine does not start until it is awaited, so an entry here means that the
        // call was really carried out, not merely created. It is noted before the failure below,
        // so failed attempts appear too.
        calls.push_back("play " + file.filename().string() + " on " + television.deviceName
                        + (fromStart ? " from start" : ""));
        // The sentence is not cleared by the throw: playing keeps failing until the test resets
        // it.
        if (playFailure)
            throw std::runtime_error(*playFailure);
        co_return outcome;
    }
    asio::awaitable<PlayOutcome> playStream(std::string link, Television television) override {
        calls.push_back("stream " + link + " on " + television.deviceName);
        co_return outcome;
    }
    asio::awaitable<PlayOutcome> showPhoto(std::filesystem::path file, bool inSlideshow,
                                           Television television) override {
        calls.push_back("photo " + file.filename().string() + " on " + television.deviceName
                        + (inSlideshow ? " in slideshow" : ""));
        if (photoFailure)
            throw std::runtime_error(*photoFailure);
        // Reached only when the photo was shown, so a failed one starts no slideshow. Entries are
        // never removed here; a test that needs the slideshow over clears the set itself.
        if (inSlideshow)
            slideshows.insert(television.controlURL);
        co_return photoOutcome;
    }
    bool hasSlideshow(const std::string& televisionID) const override { return slideshows.contains(televisionID); }
    asio::awaitable<bool> showsPhotos(Television) override { co_return stillShowingPhotos; }
    asio::awaitable<void> control(TelevisionControl command, Television television) override {
        // The command is noted as the number of its enum value, so reordering that enum changes
        // what tests see.
        calls.push_back("control " + std::to_string(static_cast<int>(command)));
        // Goes on to the television's real control code, so its SOAP actions can be checked as
        // well as this call.
        co_await television.control(command);
    }
    asio::awaitable<std::int64_t> seek(Television, std::int64_t seconds) override {
        calls.push_back("seek " + std::to_string(seconds));
        // Without a set position the requested one is reported, as if the television had landed
        // exactly there. Nothing is sent to the television.
        co_return seekPosition.value_or(seconds);
    }
    std::optional<std::filesystem::path> fileURL(const std::optional<std::string>& mediaURL) const override {
        if (!mediaURL)
            return std::nullopt;
        // No media URL and an unknown one give the same answer: no file.
        const auto found = served.find(*mediaURL);
        return found == served.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<std::string> title(const std::optional<std::string>& mediaURL) const override {
        const auto file = fileURL(mediaURL);
        // The file name without folder and last extension: `/lib/Show.S01E02.mkv` gives
        // `Show.S01E02`.
        return file ? std::optional(file->stem().string()) : std::nullopt;
    }
    VideoTracks tracks(const std::filesystem::path& file) override { return videoTracks[file]; }
    TrackSelection trackSelection(const std::filesystem::path& file) override {
        TrackSelection selection;
        // Before a choice is applied, the selection is returned in its default state, scope
        // included.
        if (!stored)
            return selection;
        const auto& tracks = videoTracks[file];
        const auto& [choice, scope] = *stored;
        selection.scope = scope;
        // The choice describes a track rather than pointing at one, so it must be matched against
        // this file; a file without such a track gets no audio selection.
        selection.audio = choice.audio ? choice.audio->match(tracks.audio) : std::nullopt;
        if (const auto* key = std::get_if<TrackKey>(&choice.subtitles)) {
            // A subtitle key that matches nothing leaves the default in place, which is not the
            // same as subtitles switched off.
            if (auto track = key->match(tracks.subtitles))
                selection.subtitles = *track;
        } else if (std::holds_alternative<TrackChoice::Off>(choice.subtitles)) {
            selection.subtitles = TrackSelection::Off{};
        }
        return selection;
    }
    std::optional<std::string> audioNote(const std::filesystem::path&, const Television&) override {
        return audioSentence;
    }
    std::optional<std::string> videoNote(const std::filesystem::path&, const Television&) override {
        return videoSentence;
    }
    asio::awaitable<void> applyTracks(TrackChoice choice, TrackScope scope, std::filesystem::path,
                                      Television) override {
        // Replaces the earlier choice. It is not added to `calls`, so tests check it through
        // `stored` or the selection.
        stored = {choice, scope};
        co_return;
    }
    asio::awaitable<void> stop() override {
        stopped = true;
        co_return;
    }
};

/// The engine of a session under test: TV searches answered from a list (and counted), media servers that are
/// fakes the test can reach, saved progress from a map.
class FakeMCPEngine final : public MCPEngine {
public:
    // The answer to every search, whatever address was asked for.
    std::vector<Television> televisions;
    int searches = 0;
    /// The next server start fails with this sentence.
    std::optional<std::string> startFailure;
    // Kept here as shared pointers, so a test can still inspect a server after the session has
    // dropped it. The list below has one entry for each of these, in the same order, telling
    // whether the server was given folders.
    std::vector<std::shared_ptr<FakeMediaServer>> started;
    std::vector<bool> startedWithFolders;
    WatchProgressMap savedProgress;
    /// What each new server is set up with before it is handed out.
    std::function<void(FakeMediaServer&)> prepare;

    asio::awaitable<std::shared_ptr<MCPMediaServer>> startMediaServer(std::vector<std::filesystem::path> folders,
                                                                      std::string, int, bool advertising,
                                                                      std::function<void(MCPFinishedVideo)>) override {
        // Checked first, so a failed start leaves no entry in the lists. It stays in force until
        // the test clears it.
        if (startFailure)
            throw std::runtime_error(*startFailure);
        auto server = std::make_shared<FakeMediaServer>();
        server->advertising = advertising;
        // Runs before the session can see the server, which is the only moment to set values that
        // its very first call depends on.
        if (prepare)
            prepare(*server);
        started.push_back(server);
        startedWithFolders.push_back(!folders.empty());
        co_return server;
    }
    asio::awaitable<std::vector<Television>> findTelevisions(std::string) override {
        ++searches;
        co_return televisions;
    }
    WatchProgressMap progress(const std::vector<std::filesystem::path>&) override { return savedProgress; }
};

}  // namespace vistagon::test
