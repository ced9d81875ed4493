/*
 * Puts the model into a chosen sample state for a UI test and reports to the test runner through
 * marker files. prepare leads: it looks up the TV, makes it the model's one known TV with an idle
 * playback sample, lets setUp start the scene's video and then writes the ready marker. When setUp
 * returns a presentation, one more exchange comes first: the back marker is written, the runner's
 * own marker is awaited, and then the presentation is published. The steps share the model's
 * playback samples, keyed by the TV's control URL, which waitUntilPlaying polls after each
 * playback command.
 */
#include "Vistagon/Core/UITestScene.h"

#include <array>
#include <chrono>
#include <exception>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>

#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/Log.h"
#include "RemoteProtocol/ListeningSession.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Media/TrackChoice.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Television/TelevisionNames.h"

namespace vistagon {

namespace {

using namespace std::chrono_literals;

// Read in both directions, by scene and rawValue, so names and scenes must each stay unique. The
// size must match the entries: a slot without one would hold an empty name and Scene::idle, and
// scene("") would then return idle instead of none.
constexpr std::array<std::pair<std::string_view, UITestScene::Scene>, 6> sceneNames{{
    {"idle", UITestScene::Scene::idle},
    {"playing", UITestScene::Scene::playing},
    {"library", UITestScene::Scene::library},
    {"tracks", UITestScene::Scene::tracks},
    {"sound", UITestScene::Scene::sound},
    {"tv-settings", UITestScene::Scene::televisionSettings},
}};

// The logger is allocated once and never destroyed, so it can still be used while other static
// objects are torn down at exit.
const Logger& sceneLog() {
    static const Logger& logger = *new Logger("app.norvedal.vistagon", "UITest");
    return logger;
}

// The absolute form needs a scheme and allows no fragment: a bare path such as "/description.xml"
// fails, and so does a URL ending in "#top".
bool isAbsoluteURL(const std::string& text) { return boost::urls::parse_absolute_uri(text).has_value(); }

}  // namespace

std::optional<UITestScene::Scene> UITestScene::scene(std::string_view raw) {
    for (const auto& [name, scene] : sceneNames)
        if (name == raw)
            return scene;
    return std::nullopt;
}

std::string_view UITestScene::rawValue(Scene scene) {
    for (const auto& [name, candidate] : sceneNames)
        if (candidate == scene)
            return name;
    return {};
}

UITestScene::UITestScene(Services services) : services_(std::move(services)) {}

UITestScene::~UITestScene() = default;

std::optional<std::filesystem::path> UITestScene::libraryVideo(std::string_view title,
                                                               const std::vector<LibraryGroup>& groups) {
    // stem() drops the last extension alone: "Driftwood Bay S01E03.mkv" matches the title
    // "Driftwood Bay S01E03", while "Driftwood Bay S01E03.en.mkv" does not. The path is returned
    // as a copy, independent of the groups.
    for (const auto& group : groups)
        for (const auto& file : group.files())
            if (file.stem().string() == title)
                return file;
    return std::nullopt;
}

asio::awaitable<void> UITestScene::pause(std::chrono::milliseconds duration) {
    try {
        co_await services_.clock.sleep(duration);
    } catch (const std::exception&) {
        // A cancelled sleep ends early; the steps go on.
    }
}

void UITestScene::mark(std::string_view marker) const {
    // Empty, written in place: the runner only looks for the name. A failed write is the runner's to notice.
    const auto file = services_.home / marker;
    // O_TRUNC empties a marker that exists already instead of failing on it. O_NOFOLLOW makes the
    // open fail when the marker's name is a symbolic link, so no file elsewhere is truncated
    // through it.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor >= 0)
        ::close(descriptor);
}

asio::awaitable<void> UITestScene::waitUntilPlaying(const Television& television, TelevisionsModel& model) {
    for (int attempt = 1; attempt <= playingAttempts; ++attempt) {
        co_await model.refreshPlayback(television);
        // Fetched anew after each refresh, so neither the map nor an iterator into it is held
        // across a wait.
        const auto& samples = model.playbackByDevice.get();
        const auto sample = samples.find(television.controlURL);
        if (sample != samples.end() && sample->second.state == TelevisionPlaybackState::playing
            && sample->second.mediaURL && !model.busy.get())
            co_return;
        // No pause follows the last attempt: 100 attempts make 99 pauses, about 9.9 seconds plus
        // the time of the refreshes. Running out is no error; the caller goes on as if the TV
        // played.
        if (attempt < playingAttempts)
            co_await pause(100ms);
    }
}

asio::awaitable<void> UITestScene::prepare(TelevisionsModel& model, Scene scene,
                                           std::optional<std::string> televisionURL) {
    if (!televisionURL || !isAbsoluteURL(*televisionURL)) {
        sceneLog().error("No scene: the sample TV's description URL is missing or not a URL");
        co_return;
    }
    Television television;
    try {
        television = co_await services_.lookup(*televisionURL);
    } catch (const std::exception& error) {
        sceneLog().error("No scene: the sample TV was not found: {}", error.what());
        co_return;
    }
    // A name that cannot be stored does not end the scene: television is assigned only when
    // setName returns, so the TV found by the lookup goes on under the name it came with.
    try {
        television = TelevisionNames::setName(std::string(televisionName), television, *model.storage.preferences);
    } catch (const std::exception& error) {
        sceneLog().error("The sample TV's name could not be stored: {}", error.what());
    }
    model.televisions.set({television});
    // The idle sample gives the TV an entry before any refresh has run. The key must be the
    // control URL, since waitUntilPlaying looks there.
    model.playbackByDevice.modify([&](auto& samples) {
        samples[television.controlURL] = TelevisionPlayback{TelevisionPlaybackState::idle, {}, {}, {}, {}};
    });
    co_await model.refreshVolume(television);
    co_await model.reportLibrarySize();

    const auto shown = co_await setUp(model, scene, television);

    // Cleared after setUp, so that a status left by the scene's own commands is gone before a
    // marker is written.
    model.playbackStatus.set(std::nullopt);
    co_await pause(300ms);
    // The library scene is left out because setUp publishes its window itself; it needs no
    // exchange with the runner and ends with the ready marker alone.
    const bool presents = scene == Scene::tracks || scene == Scene::sound || scene == Scene::televisionSettings;
    if (!presents || !shown) {
        mark(readyMarker);
        co_return;
    }
    // From here the runner sets the pace: it can look at the main window with nothing over it,
    // then creates "scene-present", which is polled every 50 ms. Setting the presentation before
    // that would cover the window too early.
    mark(backReadyMarker);
    while (!std::filesystem::exists(services_.home / presentMarker))
        co_await pause(50ms);
    presentation.set(*shown);
    co_await pause(800ms);
    mark(readyMarker);
}

asio::awaitable<std::optional<UITestScene::Presentation>> UITestScene::setUp(TelevisionsModel& model, Scene scene,
                                                                             const Television& television) {
    // A reference into the model, used in each case before the first co_await only. libraryVideo
    // returns copies, so a library that changes during playback does not affect the paths already
    // found.
    const auto& groups = model.libraryGroups.get();
    switch (scene) {
    case Scene::idle: co_return std::nullopt;
    case Scene::televisionSettings: co_return Presentation::televisionSettings;
    case Scene::playing: {
        // Missing titles are skipped and the order is kept: without "Driftwood Bay S01E03" the
        // queue gets the film and then S01E04.
        std::vector<std::filesystem::path> found;
        for (const auto* title : {"The Quiet Harbor (2021)", "Driftwood Bay S01E03", "Driftwood Bay S01E04"})
            if (auto video = libraryVideo(title, groups))
                found.push_back(std::move(*video));
        co_await model.enqueueVideos(std::move(found), television);
        co_await waitUntilPlaying(television, model);
        co_return std::nullopt;
    }
    case Scene::library: {
        if (auto video = libraryVideo("The Quiet Harbor (2021)", groups)) {
            co_await model.playFile(std::move(*video), television);
            co_await waitUntilPlaying(television, model);
        }
        // The window is shown even when the sample film is missing; the scene then has nothing
        // playing.
        presentation.set(Presentation::libraryWindow);
        co_await pause(1200ms);
        co_return std::nullopt;
    }
    case Scene::tracks: {
        // Without the video there is nothing to choose tracks for. Returning none makes prepare
        // write the ready marker at once, with no back marker and no wait for the runner.
        const auto video = libraryVideo("Night Market (2020)", groups);
        if (!video)
            co_return std::nullopt;
        co_await model.playFile(*video, television);
        co_await waitUntilPlaying(television, model);
        co_await chooseTracks(model, *video, television);
        co_return Presentation::tracks;
    }
    case Scene::sound: {
        const auto video = libraryVideo("The Quiet Harbor (2021)", groups);
        if (!video)
            co_return std::nullopt;
        // The output is obtained before playback starts, so a scene given up for want of one
        // leaves no video running. A missing factory, a null result and an exception all end the
        // same way.
        std::shared_ptr<remote::ListeningOutput> output;
        try {
            if (services_.audioOutput)
                output = services_.audioOutput();
        } catch (const std::exception& error) {
            sceneLog().error("No sound scene: the audio output could not be had: {}", error.what());
        }
        if (!output)
            co_return std::nullopt;
        co_await model.playFile(*video, television);
        co_await waitUntilPlaying(television, model);
        // The record needs the running server, so it is made after playFile. The popover is
        // presented even when recordListening finds no server or no source.
        recordListening(model, television, std::move(output), co_await asio::this_coro::executor);
        co_return Presentation::sound;
    }
    }
    co_return std::nullopt;
}

asio::awaitable<void> UITestScene::chooseTracks(TelevisionsModel& model, const std::filesystem::path& video,
                                                const Television& television) {
    // Without a running server there are no tracks to read, and the scene goes on with the
    // playback as it is.
    const auto server = model.running.get();
    if (!server)
        co_return;
    const auto tracks = server->tracks(video);
    // Points into tracks, which must therefore stay alive and unchanged until the key has been
    // built from it. The first subtitle whose language is exactly "eng" wins; with none, no switch
    // is made.
    const MediaTrack* english = nullptr;
    for (const auto& subtitle : tracks.subtitles)
        if (subtitle.language == "eng") {
            english = &subtitle;
            break;
        }
    if (english) {
        TrackChoice choice;
        // A file without audio tracks leaves the audio choice unset, while the subtitles are still
        // switched.
        if (!tracks.audio.empty())
            choice.audio = TrackKey(tracks.audio.front());
        choice.subtitles = TrackKey(*english);
        choice.subtitleDelay = 0.5;
        // The switch counts its features itself and does nothing once the server is gone.
        co_await model.switchTracks(std::move(choice), TrackScope::file, video, television);
    }
    // The TV is polled again after the switch, so that the track popover opens over a video that
    // plays and a model that is no longer busy.
    co_await waitUntilPlaying(television, model);
}

void UITestScene::recordListening(TelevisionsModel& model, const Television& television,
                                  std::shared_ptr<remote::ListeningOutput> output, asio::any_io_executor executor) {
    const auto server = model.running.get();
    if (!server || !services_.listeningSource)
        return;
    // A null source leaves the listening records untouched. The session takes over both source and
    // output, and the record stored under the TV's control URL then holds the session.
    auto source = services_.listeningSource(*server, television);
    if (!source)
        return;
    // Recorded as listening, never started: the sound popover shows it as it would be.
    auto session = remote::ListeningSession::make(std::move(executor), services_.clock, std::move(source),
                                                  std::move(output), 0, 250ms);
    model.listening.modify([&](auto& records) {
        records[television.controlURL] = Listening{std::move(session), remote::ListeningSession::Status::listening, 0};
    });
}

}  // namespace vistagon
