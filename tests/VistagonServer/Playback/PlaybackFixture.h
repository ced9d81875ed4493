#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <boost/asio/io_context.hpp>

#include "Platform/Defaults.h"
#include "VistagonServer/Conversion/SleepGuard.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PlayOnTelevision.h"
#include "VistagonServer/Playback/PlaybackMonitor.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "tests/VistagonServer/Playback/FakeRenderer.h"
#include "tests/VistagonServer/Playback/PlaybackTestSupport.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

/// A configured (not started) media server over three videos "A", "B" and "C & D", a playback monitor sampling
/// every 5 s on a manual clock, its resume store, and a renderer in memory.
class PlaybackFixture {
public:
    PlaybackFixture()
        : choices(folder / "TrackChoices.json"), defaults(folder / "defaults.json"),
          guard([this](bool held) { this->held = held; }, clock),
          history(std::make_shared<PlaybackResumeStore>(folder / "history", clock)),
          monitor(std::make_shared<PlaybackMonitor>(io.get_executor(), history, 5.0, clock, &guard)),
          server(makeServer()), context{server, monitor, &clock, &defaults} {}

    ~PlaybackFixture() {
        drive(io, clock, monitor->stopAll());
        settle();
    }

    std::filesystem::path video(const char* name) const { return folder / "library" / name; }

    /// A position record of `seconds` for a library video.
    void save(const char* name, std::int64_t seconds, std::int64_t duration = 3600) {
        history->record(TelevisionPlayback{TelevisionPlaybackState::playing, std::nullopt, seconds, duration, {}},
                        VideoURL::file(video(name)), 0);
    }

    template <typename T>
    T run(boost::asio::awaitable<T> operation) {
        return drive(io, clock, std::move(operation));
    }

    /// Lets every ready handler run, without moving the clock, and waits for the resume store calls that the
    /// monitor's worker thread still runs (and what follows them).
    void settle() {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            test::settle(io);
            if (monitor->historyCallsPending() == 0)
                return;
            if (std::chrono::steady_clock::now() > giveUp)
                throw std::runtime_error("the resume store calls did not end in time");
            io.restart();
            io.run_one_for(std::chrono::milliseconds(5));
        }
    }

    TemporaryFolder folder;
    boost::asio::io_context io;
    ManualClock clock;
    TrackChoices choices;
    Defaults defaults;
    bool held = false;
    SleepGuard guard;
    std::shared_ptr<PlaybackResumeStore> history;
    std::shared_ptr<PlaybackMonitor> monitor;
    server::MediaServer server;
    PlaybackContext context;
    FakeRenderer renderer;

private:
    server::MediaServer makeServer() {
        for (const char* name : {"A.mkv", "B.mkv", "C & D.mkv"})
            writeFile(video(name), "not really a video, but a file with a video's name");
        return server::MediaServer::configure(io.get_executor(), {folder / "library"}, "127.0.0.1", 8200, choices);
    }
};

}  // namespace vistagon::test
