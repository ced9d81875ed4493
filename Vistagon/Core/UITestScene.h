#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Vistagon/Core/Observed.h"
#include "VistagonServer/Library/LibraryGroup.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

class Clock;
class RunningMediaServer;
class TelevisionsModel;
namespace remote {
class ListeningOutput;
class ListeningSource;
}  // namespace remote

/// A sample scene a UI test asks for: one known TV named "Living Room TV", a sample video playing or queued, a track
/// choice or a listening record, and perhaps something presented over the main window. It talks to the test runner
/// through empty marker files in the home folder. Used on the main executor.
class UITestScene {
public:
    enum class Scene { idle, playing, library, tracks, sound, televisionSettings };
    /// What the main window presents for the first TV.
    enum class Presentation { libraryWindow, televisionSettings, tracks, sound };

    static constexpr std::string_view readyMarker = "scene-ready";
    static constexpr std::string_view backReadyMarker = "scene-back-ready";
    static constexpr std::string_view presentMarker = "scene-present";
    static constexpr std::string_view televisionName = "Living Room TV";
    /// How often a TV's sample is read before the scene goes on without it playing.
    static constexpr int playingAttempts = 100;

    /// The scene of a raw value, matched exactly: "idle", "playing", "library", "tracks", "sound", "tv-settings".
    static std::optional<Scene> scene(std::string_view raw);
    static std::string_view rawValue(Scene scene);

    struct Services {
        Clock& clock;
        /// Where the markers are written.
        std::filesystem::path home;
        /// The first TV of the device description at a URL; throws when there is none.
        std::function<boost::asio::awaitable<Television>(std::string url)> lookup;
        /// This computer's audio output; throws when it cannot be had.
        std::function<std::shared_ptr<remote::ListeningOutput>()> audioOutput = {};
        /// The TV's sound on this computer over the running server; none: the sound scene records no listening.
        std::function<std::shared_ptr<remote::ListeningSource>(RunningMediaServer&, const Television&)>
            listeningSource = {};
    };

    explicit UITestScene(Services services);
    ~UITestScene();
    UITestScene(const UITestScene&) = delete;
    UITestScene& operator=(const UITestScene&) = delete;

    ChangeSignal changes;
    /// Set at most once per run, by a scene that presents something.
    Observed<std::optional<Presentation>> presentation{"presentation", changes};

    /// Prepares `scene` on `model` with the TV described at `televisionURL` (a valid absolute URL, else nothing
    /// happens). A failed lookup writes no marker; a missing sample title or audio output ends with "scene-ready"
    /// and no presentation. Returns when the scene is complete or abandoned; never throws. Runs on the main
    /// executor, as the model does.
    boost::asio::awaitable<void> prepare(TelevisionsModel& model, Scene scene,
                                         std::optional<std::string> televisionURL);

    /// The first file, in group order, whose name without its extension is exactly `title`.
    static std::optional<std::filesystem::path> libraryVideo(std::string_view title,
                                                             const std::vector<LibraryGroup>& groups);
    /// Reads the TV's sample until it plays a media URL while the model is free, at most 100 times, 0.1 s apart.
    boost::asio::awaitable<void> waitUntilPlaying(const Television& television, TelevisionsModel& model);

private:
    boost::asio::awaitable<std::optional<Presentation>> setUp(TelevisionsModel& model, Scene scene,
                                                              const Television& television);
    boost::asio::awaitable<void> chooseTracks(TelevisionsModel& model, const std::filesystem::path& video,
                                              const Television& television);
    void recordListening(TelevisionsModel& model, const Television& television,
                         std::shared_ptr<remote::ListeningOutput> output, boost::asio::any_io_executor executor);
    /// Sleeps; a cancelled sleep simply ends early.
    boost::asio::awaitable<void> pause(std::chrono::milliseconds duration);
    void mark(std::string_view marker) const;

    Services services_;
};

}  // namespace vistagon
