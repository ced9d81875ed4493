// A TV's sound on this computer beside real peers: gmediarender in a private network plays a video of clicks, and a
// sound server of the test's own plays them on its null sink "first", on the real clock.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/AsyncExecutor.h"
#include "Platform/Audio/PulseAudioPlayer.h"
#include "Platform/Defaults.h"
#include "Vistagon/Core/AppCore.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/Television/DeviceDescription.h"
#include "tests/support/Eventually.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/Gmediarender.h"
#include "tests/support/LoopThread.h"
#include "tests/support/PaceWatch.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/PrivatePulseAudio.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using Status = remote::ListeningSession::Status;

class ListeningPeers : public test::PrivateVethNetworkTest {
protected:
    void TearDown() override {
        // Null when the test returned early or failed before building the model.
        if (model) {
            main.await([](TelevisionsModel& model) -> asio::awaitable<void> {
                co_await model.stopAllListening();
                // The local pointer keeps the server alive after running is cleared, until its
                // stop has finished.
                if (auto server = model.running.get()) {
                    model.running.set(nullptr);
                    co_await server->stop();
                }
            }(*model));
            // The model is destroyed inside a coroutine on its own executor, so nothing running
            // there can overlap with its destruction.
            main.await([](std::unique_ptr<TelevisionsModel>& model) -> asio::awaitable<void> {
                model.reset();
                co_return;
            }(model));
        }
        // The core outlives the model, which was built from its services, and both are gone before
        // the network is taken down.
        core.reset();
        PrivateVethNetworkTest::TearDown();
    }

    /// The TV's record, read on the model's executor.
    std::optional<Listening> record(const Television& television) {
        // Returns a copy made on the executor, so the test's thread never reads the live table.
        // The device is passed by value for the coroutine's frame to own.
        return main.await([](TelevisionsModel& model, std::string device) -> asio::awaitable<std::optional<Listening>> {
            const auto found = model.listening->find(device);
            co_return found == model.listening->end() ? std::nullopt : std::optional(found->second);
        }(*model, television.controlURL));
    }

    // Asks the television itself rather than the model's cached volume, so the checks see what the
    // renderer really has.
    std::int64_t level(const Television& television) {
        return main.await(runOn(core->engineExecutor(), television.volume())).level;
    }

    test::TemporaryFolder folder;
    // Points into the temporary folder before the core is made, which keeps the test away from the
    // user's own configuration.
    test::ScopedEnvironment config{"XDG_CONFIG_HOME", (folder / "config").string()};
    test::LoopThread main;
    std::unique_ptr<AppCore> core;
    std::unique_ptr<TelevisionsModel> model;
};

TEST_F(ListeningPeers, ThisComputerPlaysTheClicksInTimeWhileTheTelevisionIsQuiet) {
    if (!inside())
        return;
    test::PrivatePulseAudio pulse;
    const auto library = std::filesystem::path(LibraryFolders::canonicalPath(folder.path())) / "Library";
    std::filesystem::create_directories(library);
    // A 10 ms tone every 2 s, in H.264 and AAC, which gmediarender's decoders take.
    std::filesystem::copy_file(
        test::ffmpegFixture("listening-clicks.mp4",
                            {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=5", "-f", "lavfi", "-i",
                             "aevalsrc=if(lt(mod(t\\,2)\\,0.01)\\,0.8*sin(2*PI*1000*t)\\,0):s=48000", "-t", "60",
                             "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "10", "-c:a", "aac", "-shortest"}),
        library / "Clicks.mp4");

    auto defaults = std::make_shared<Defaults>(folder / "defaults.json");
    // The renderer runs on the peer's side of the network, so the video's URL needs an address
    // that can be reached from there.
    defaults->setString("serverAddress", ownAddress);
    AppCore::Configuration configuration;
    configuration.main = main.executor();
    configuration.defaults = defaults;
    configuration.dataFolder = folder / "data";
    core = std::make_unique<AppCore>(configuration);
    auto services = core->modelServices();
    std::shared_ptr<PulseAudioPlayer> player;
    // Keeps a second pointer to the player for the pace watch. It stays null until the model asks
    // for a player, which the check after starting relies on.
    services.audioPlayer = [&] {
        player = std::make_shared<PulseAudioPlayer>(pulse.server());
        return player;
    };
    model = std::make_unique<TelevisionsModel>(TelevisionsModel::Storage::live(*core), services);

    test::Gmediarender renderer(folder.path(), {.launcher = inPeer({})});
    const auto television =
        main.await(runOn(core->engineExecutor(), DeviceDescription::lookup(renderer.descriptionURL())));
    ASSERT_EQ(main.await(model->playFile(library / "Clicks.mp4", television)), RunResult::started)
        << model->error.get().value_or("") << renderer.log();
    // The model judges by its latest sample, so every attempt refreshes the sample before asking.
    ASSERT_TRUE(test::eventually([&] {
        main.await(model->refreshPlayback(television));
        return main.await([](TelevisionsModel& model, Television tv) -> asio::awaitable<bool> {
            co_return model.canListenOnMac(tv);
        }(*model, television));
    })) << renderer.log();
    const auto before = level(television);
    // With a level of 0 from the start, the silence checked later would prove nothing.
    ASSERT_GT(before, 0);

    main.await(model->startListeningOnMac(television));
    ASSERT_TRUE(record(television));
    ASSERT_TRUE(player);
    ASSERT_TRUE(test::eventually([&] {
        const auto listening = record(television);
        return listening && listening->status == Status::listening;
    })) << renderer.log();
    EXPECT_EQ(level(television), 0);
    // The first seconds in time may still bring a correction, as the TV's position becomes clearer.
    std::this_thread::sleep_for(3s);
    const auto file = pulse.folder() / "first.raw";
    auto recording = pulse.record("first", file);
    // Watches the player over the same span as the recording, to tell a slow machine from a
    // session out of time.
    test::PaceWatch pace(*player);
    std::this_thread::sleep_for(12s);
    // Ends the recording before its file is read.
    recording.reset();

    // The same call a second time ends the session and gives the television its level back.
    main.await(model->startListeningOnMac(television));
    EXPECT_FALSE(record(television));
    EXPECT_EQ(level(television), before);

    // Placed after the checks of the record and the volume, so a busy machine skips just the
    // judgement of the timing.
    if (const auto missed = pace.missedPace(test::Measured::withinTheRecording))
        GTEST_SKIP() << "The sound could not keep real time on this busy machine: " << *missed << ".";
    const auto onsets = test::soundOnsets(test::readFile(file));
    // 12 s with a click every 2 s hold about 6 clicks; 5 allows for one lost at an edge.
    ASSERT_GE(onsets.size(), 5u);
    // Four clicks in a row, each 2 s after the one before; a correction of the session may fall between two others.
    std::vector<double> gaps;
    std::size_t inTime = 0;
    std::size_t longest = 0;
    for (auto at = onsets.begin() + 1; at != onsets.end(); ++at) {
        // Onsets are sample positions at 48000 per second, so two that lie 96000 apart give a gap
        // of 2.0 s.
        gaps.push_back(static_cast<double>(*at - *(at - 1)) / 48000);
        // Counts the current run of gaps within 20 ms of 2 s and falls back to 0 at any other.
        // Gaps of 2.0, 2.0, 2.5, 2.0, 2.0, 2.0 give 1, 2, 0, 1, 2, 3, so longest ends at 3.
        inTime = std::abs(gaps.back() - 2.0) <= 0.02 ? inTime + 1 : 0;
        longest = std::max(longest, inTime);
    }
    // Three gaps in a row are four clicks.
    EXPECT_GE(longest, 3u) << ::testing::PrintToString(gaps);
}

}  // namespace
}  // namespace vistagon
