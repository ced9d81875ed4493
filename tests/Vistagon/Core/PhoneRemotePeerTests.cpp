// A paired phone, with the phone protocol's own client, drives gmediarender and the simulated TV through the
// application's core on a private network: the remote server, the backend's hop to the model, and the model's own
// operations, on the real clock.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "RemoteProtocol/RemoteClient.h"
#include "RemoteProtocol/RemoteCommand.h"
#include "RemoteProtocol/RemoteError.h"
#include "Vistagon/Core/PairingPrompt.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Remote/RemoteServer.h"
#include "VistagonServer/Simulator/SimulatedTelevision.h"
#include "tests/Vistagon/Core/ModelPeerFixture.h"
#include "tests/fakes/MemoryServiceNetwork.h"
#include "tests/support/Eventually.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/Gmediarender.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
namespace command = remote::command;
using Reason = remote::RemoteError::Reason;

// Grants a pairing at once whatever the phone is called, so start can wait for it without a person
// answering.
class ApprovingPrompt final : public PairingPrompt {
public:
    boost::asio::awaitable<bool> ask(std::string) override { co_return true; }
};

// The tests call start themselves once inside() holds, so its work is skipped when a body returns
// early; TearDown therefore has to cope with a missing core.
class PhoneRemotePeers : public test::ModelPeerTest {
protected:
    void configureCore(AppCore::Configuration& configuration) override {
        // Port 0 leaves the choice to the system; the invitation later tells the phone which port
        // it became.
        configuration.remotePort = 0;
        configuration.remoteAddress = ownAddress;
        configuration.remoteAdvertiser = std::make_shared<test::MemoryServiceNetwork>();
    }

    /// The core with the phone remote on, a library of one clip and a phone paired through the prompt.
    void start() {
        makeModel();
        const auto clip = peerClip();
        film = library / "Clip.mp4";
        std::filesystem::copy_file(clip, film);
        // The setting and the prompt are in place before the front ends are installed, because the
        // wait below relies on that call to start the server.
        defaults->setBool("phoneRemoteEnabled", true);
        auto& remote = core->phoneRemote();
        remote.prompt = std::make_shared<ApprovingPrompt>();
        onMain([&] { core->installFrontEnds(*model); });
        ASSERT_TRUE(test::eventually([&] { return remote.server() && remote.server()->isRunning(); }));
        // Published before the id is asked for below: mediaID gives nothing for a path the library
        // does not hold.
        onMain([&] { remote.publishLibrary({film}); });
        main.await(remote.openPairing());
        const auto invitation = *remote.invitation.get();
        EXPECT_EQ(invitation.host, ownAddress);
        const auto base = "https://" + invitation.host + ":" + std::to_string(invitation.port);
        // Pairing goes through a client without a token, and the token it yields goes into the
        // lasting client. Both pin the server's key from the invitation.
        auto token = phone
                         .await(remote::RemoteClient(phone.executor(), base, invitation.publicKeyPin, std::nullopt)
                                    .pair(invitation.code, "Peer Phone", "peer-phone"))
                         .token;
        client.emplace(phone.executor(), base, invitation.publicKeyPin, token);
        filmID = *remote.mediaID(film);
    }

    // Sends one command as the paired phone and gives nothing on success, or the reason of the
    // RemoteError. Other exceptions pass through and fail the test. lastMessage keeps the latest
    // error's text; a success does not clear it.
    std::optional<Reason> send(remote::RemoteCommand::Value value, const Television& television) {
        try {
            phone.await(client->perform(remote::RemoteCommand{std::move(value)}, television.key()));
            return std::nullopt;
        } catch (const remote::RemoteError& error) {
            lastMessage = error.message();
            return error.reason();
        }
    }

    void TearDown() override {
        // The remote is stopped while the core and the main loop still exist, and the client goes
        // before the base takes down the rest.
        if (core)
            main.await(core->phoneRemote().stop());
        client.reset();
        test::ModelPeerTest::TearDown();
    }

    test::LoopThread phone;
    std::optional<remote::RemoteClient> client;
    std::filesystem::path film;
    std::string filmID;
    std::string lastMessage;
};

TEST_F(PhoneRemotePeers, APhonePlaysFromTheStartPausesAndSetsTheVolumeOnGmediarender) {
    if (!inside())
        return;
    start();
    test::Gmediarender renderer(folder.path(), {.launcher = inPeer({})});
    const auto gmediarender = lookUp(renderer.descriptionURL());
    onMain([&] { model->televisions.set({gmediarender}); });
    // Leaves a resume position at 60 of 120 seconds, so that playing from the start has something
    // to override and to clear.
    core->history()->record(TelevisionPlayback{TelevisionPlaybackState::playing, std::nullopt, 60, 120, {}},
                            VideoURL::file(film), 0);

    EXPECT_EQ(send(command::Play{filmID, true}, gmediarender), std::nullopt) << renderer.log();
    EXPECT_FALSE(core->history()->resumePosition(VideoURL::file(film)).has_value());
    // Asks the renderer itself on the engine's executor, so the checks do not rest on what the
    // model last knew.
    const auto playback = [&] { return main.await(runOn(core->engineExecutor(), gmediarender.playback())); };
    EXPECT_TRUE(test::eventually([&] { return playback().positionSeconds.value_or(0) >= 1; })) << renderer.log();
    // Below 30 rules out a start at the recorded 60; a missing position counts as 99 and fails.
    EXPECT_LT(playback().positionSeconds.value_or(99), 30);

    main.await(model->refreshPlayback(gmediarender));
    EXPECT_EQ(send(command::Pause{}, gmediarender), std::nullopt);
    EXPECT_TRUE(test::eventually([&] { return playback().state == TelevisionPlaybackState::paused; }));

    // Beyond the range: 150 succeeds and arrives as 100.
    EXPECT_EQ(send(command::SetVolume{150}, gmediarender), std::nullopt);
    EXPECT_EQ(main.await(runOn(core->engineExecutor(), gmediarender.volume())).level, 100);
}

TEST_F(PhoneRemotePeers, APhoneSeeksQueuesSetsTimersAndShowsItsUploadsOnTheSimulatedTelevision) {
    if (!inside())
        return;
    start();
    simulator::SimulatedTelevision::Settings settings;
    settings.name = "Simulated";
    settings.udn = "uuid:5e0c7a1e-0000-4000-8000-00000000c003";
    settings.host = ownAddress;
    const auto simulated =
        simulator::SimulatedTelevision::start(core->engineExecutor(), SystemClock::shared(), settings);
    const auto television = lookUp(simulated->descriptionURL());
    onMain([&] { model->televisions.set({television}); });

    EXPECT_EQ(send(command::Play{filmID, false}, television), std::nullopt) << model->error.get().value_or("");
    EXPECT_TRUE(test::eventually([&] { return simulated->transportState() == "PLAYING"; }));
    main.await(model->refreshPlayback(television));
    // A target below zero is raised to 0 and still succeeds.
    EXPECT_EQ(send(command::Seek{-5}, television), std::nullopt) << lastMessage;
    EXPECT_EQ(simulated->positionSeconds(), 0);
    // Clamped to seven days, which the server refuses for a two-minute video: the phone hears why.
    EXPECT_EQ(send(command::Seek{1e9}, television), Reason::failed);
    EXPECT_EQ(lastMessage, "The video is only 00:02:00 long.");
    EXPECT_EQ(simulated->positionSeconds(), 0);

    // The first id is published, the second well formed but unknown. One unknown id refuses the
    // whole command: the known film is not queued either, as the check for a queue shows.
    EXPECT_EQ(send(command::Enqueue{{filmID, "v-0000000000000000"}}, television), Reason::unknownVideo);
    EXPECT_EQ(remote::httpStatus(Reason::unknownVideo), 404);
    // The device is passed as a parameter, which the coroutine keeps in its own frame; a capture
    // would live in the lambda object instead.
    EXPECT_FALSE(main.await([](TelevisionsModel& model, std::string device) -> boost::asio::awaitable<bool> {
        co_return model.videoQueues->hasQueue(device);
    }(*model, television.controlURL)));

    const auto before = SystemClock::shared().wallNow();
    // 5000 minutes are cut to 1440, one day. The checks below allow one second less and five more,
    // as the timer is set somewhat after the time in before was read.
    EXPECT_EQ(send(command::SetSleepTimer{5000}, television), std::nullopt);
    const auto state = phone.await(client->state());
    ASSERT_EQ(state.televisions.size(), 1u);
    ASSERT_TRUE(state.televisions[0].sleepTimer.has_value());
    const auto* at = std::get_if<remote::RemoteSleepTimer::At>(&state.televisions[0].sleepTimer->value);
    ASSERT_NE(at, nullptr);
    EXPECT_GE(at->date - before, 1440min - 1s);
    EXPECT_LE(at->date - before, 1440min + 5s);

    // Two photos from the phone run as a slideshow on the TV; three videos play one after the other.
    const auto photo = test::ffmpegFixture(
        "model-photo.jpg", {"-f", "lavfi", "-i", "color=blue:s=64x48", "-frames:v", "1", "-update", "1"});
    std::vector<std::string> photos;
    for (const auto* name : {"a.jpg", "b.jpg"}) {
        std::filesystem::copy_file(photo, folder / name);
        photos.push_back(phone.await(client->upload(folder / name, "image/jpeg", {})).mediaID);
    }
    EXPECT_EQ(send(command::ShowMedia{photos}, television), std::nullopt) << model->error.get().value_or("");
    // The model names the device by its control URL, while the phone's commands carry the
    // television's key.
    EXPECT_EQ(main.await([](TelevisionsModel& model) -> boost::asio::awaitable<std::optional<std::string>> {
        co_return model.slideshow->device;
    }(*model)),
              television.controlURL);
    std::vector<std::string> videos;
    for (const auto* name : {"1.mov", "2.mov", "3.mov"}) {
        std::filesystem::copy_file(film, folder / name);
        videos.push_back(phone.await(client->upload(folder / name, "video/quicktime", {})).mediaID);
    }
    EXPECT_EQ(send(command::ShowMedia{videos}, television), std::nullopt) << model->error.get().value_or("");
    // Of three videos the first goes to the television at once and the other two wait in the
    // queue.
    EXPECT_EQ(main.await([](TelevisionsModel& model, std::string device) -> boost::asio::awaitable<std::size_t> {
        co_return model.videoQueues->queue(device).size();
    }(*model, television.controlURL)),
              2u);
    // Stopped on the executor it was started with, before TearDown ends the core that provides it.
    main.await(runOn(core->engineExecutor(), simulated->stop()));
}

}  // namespace
}  // namespace vistagon
