// The front ends' handlers as the core installs them, beside real peers on a private network: an intent makes
// gmediarender play and pause, and the next key moves the simulated TV on to the folder's next file.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "tests/Vistagon/Core/ModelPeerFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/Gmediarender.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

class FrontEndPeers : public test::ModelPeerTest {
protected:
    /// The model with its front ends installed, on a library of two clips.
    void makeModelWithFrontEnds() {
        makeModel();
        const auto clip = peerClip();
        std::filesystem::copy_file(clip, library / "1 Clip.mp4");
        std::filesystem::copy_file(clip, library / "2 Clip.mp4");
        defaults->setString(LibraryFolders::storageKey, LibraryFolders::json({library}));
        core->installFrontEnds(*model);
        main.await(model->reportLibrarySize());
    }
};

TEST_F(FrontEndPeers, AnIntentPlaysAndPausesAndTheNextKeyMovesOnToTheFoldersNextFile) {
    if (!inside())
        return;
    makeModelWithFrontEnds();
    test::Gmediarender renderer(folder.path(), {.launcher = inPeer({})});
    const auto gmediarender = lookUp(renderer.descriptionURL());
    onMain([&] { model->televisions.set({gmediarender}); });

    const auto played = main.await(core->intentActions().play(library / "1 Clip.mp4"));
    EXPECT_EQ(played, "Playing 1 Clip on Test Renderer.") << renderer.log();
    const auto position = [&] {
        return main.await(runOn(core->engineExecutor(), gmediarender.playback())).positionSeconds.value_or(0);
    };
    EXPECT_TRUE(test::eventually([&] { return position() >= 2; })) << renderer.log();

    main.await(model->refreshPlayback(gmediarender));
    EXPECT_EQ(main.await(core->intentActions().transport(IntentActions::Transport::togglePause)), "Paused 1 Clip.");
    const auto state = [&] { return main.await(runOn(core->engineExecutor(), gmediarender.transportState())); };
    EXPECT_TRUE(test::eventually([&] { return state() == "PAUSED_PLAYBACK"; })) << state();
    const auto pausedAt = position();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(state(), "PAUSED_PLAYBACK");
    EXPECT_EQ(position(), pausedAt);

    // The simulated TV, pointed at, plays the first clip; the next key gives it the second.
    simulator::SimulatedTelevision::Settings settings;
    settings.name = "Simulated";
    settings.udn = "uuid:5e0c7a1e-0000-4000-8000-00000000c002";
    settings.host = ownAddress;
    const auto simulated = startSimulated(settings);
    const auto television = lookUp(simulated->descriptionURL());
    onMain([&] {
        model->televisions.set({gmediarender, television});
        model->pointedDevice.set(television.controlURL);
    });
    EXPECT_EQ(main.await(model->playFile(library / "1 Clip.mp4", television)), RunResult::started)
        << model->error.get().value_or("");
    main.await(model->refreshPlayback(television));
    onMain([&] { model->nowPlaying.handlers->next(); });
    const auto served = [&] {
        return main.await([](TelevisionsModel& model,
                             std::optional<std::string> uri) -> asio::awaitable<std::optional<std::filesystem::path>> {
            const auto server = model.running.get();
            co_return server ? server->server().videos().fileURL(uri) : std::nullopt;
        }(*model, simulated->currentURI()));
    };
    EXPECT_TRUE(test::eventually([&] { return served() == library / "2 Clip.mp4"; }))
        << simulated->currentURI().value_or("nothing");
    // gmediarender was left alone.
    EXPECT_EQ(state(), "PAUSED_PLAYBACK");
}

}  // namespace
}  // namespace vistagon
