#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "Platform/Log.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Listening/ListeningTrackers.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Server/MediaServer.h"
#include "tests/VistagonServer/Listening/ListeningTelevision.h"
#include "tests/VistagonServer/Playback/PlaybackTestSupport.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {

/// A configured (not started) media server over "A.mkv" and "B.mkv" (files with videos' names), listening trackers on
/// the manual clock, and TV "den" in memory, playing nothing yet.
class ListeningTest : public testing::Test {
protected:
    ListeningTest()
        : choices(folder / "TrackChoices.json"), server(makeServer()),
          trackers(ListeningTrackers::make(io.get_executor(), clock)),
          den(std::make_shared<ListeningTelevision>(clock)), tv(den->television(den)) {}

    ~ListeningTest() override {
        runAwaitable(io, trackers->stopAll());
        settle(io);
        server.parts().blocking->shutdown();
    }

    template <typename T>
    T run(boost::asio::awaitable<T> operation) {
        auto value = runAwaitable(io, std::move(operation));
        settle(io);
        return value;
    }
    void run(boost::asio::awaitable<void> operation) {
        runAwaitable(io, std::move(operation));
        settle(io);
    }

    std::string videoURL(std::int64_t id) const { return server.url() + "/video/" + std::to_string(id); }
    std::string listenURL(std::int64_t id) const { return server.url() + "/listen/" + std::to_string(id); }

    /// A phone's position request, and the tracker's cycle it may start.
    remote::RemoteListeningPosition ask(const std::string& phone, const Television& television) {
        auto answer = run(trackers->position(television, server, phone));
        waitForSleeps();
        return answer;
    }
    remote::RemoteListeningPosition ask(const std::string& phone) { return ask(phone, tv); }

    /// Moves the clock on by `duration` in tracker cycles, each run to its sleep; `trackersLeft` trackers still sleep
    /// at the end.
    void advance(Clock::Duration duration) {
        while (duration > Clock::Duration::zero()) {
            const auto step = std::min<Clock::Duration>(duration, ListeningTrackers::interval);
            clock.advance(step);
            duration -= step;
            waitForSleeps();
        }
    }

    /// Runs handlers until every running tracker sleeps again (a cycle's track lookups run on worker threads).
    void waitForSleeps() {
        settle(io);
        const auto running = run(trackers->trackerCount());
        ASSERT_TRUE(runUntil(io, [&] { return clock.pendingSleeps() >= running; }));
        settle(io);
    }

    std::size_t listeners(const Television& television) { return run(trackers->listenerCount(television.controlURL)); }

    TemporaryFolder folder;
    boost::asio::io_context io;
    ManualClock clock;
    TrackChoices choices;
    server::MediaServer server;
    std::shared_ptr<ListeningTrackers> trackers;
    std::shared_ptr<ListeningTelevision> den;
    Television tv;

private:
    server::MediaServer makeServer() {
        for (const char* name : {"A.mkv", "B.mkv"})
            writeFile(folder / "library" / name, "not really a video, but a file with a video's name");
        return server::MediaServer::configure(io.get_executor(), {folder / "library"}, "127.0.0.1", 8200, choices);
    }
};

}  // namespace vistagon::test
