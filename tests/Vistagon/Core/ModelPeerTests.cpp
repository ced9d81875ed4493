// The model's media servers on a private network beside real peers: gssdp-discover, gmediarender and the simulated
// TV, on the real clock, with the engine on the composition root's own thread.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "VistagonServer/Server/MediaServerConfiguration.h"
#include "tests/Vistagon/Core/ModelPeerFixture.h"
#include "tests/support/Commands.h"
#include "tests/support/Eventually.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/Gmediarender.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

class ModelPeers : public test::ModelPeerTest {};

TEST_F(ModelPeers, TheServerServesOnTheTypedAddressAndAnnouncesOnlyALibrary) {
    // Outside the private network the test ends before a core, model or server exists; the
    // fixture's TearDown copes with their absence.
    if (!inside())
        return;
    ASSERT_TRUE(test::haveProgram("gssdp-discover")) << "gssdp-discover (gupnp-tools) is not installed";
    makeModel();
    const std::string location = std::string("Location: http://") + ownAddress + ":8200/";

    auto single = launch({});
    // The stored setting is the address with a space before it and a newline after it, so equality
    // with the bare ownAddress shows that both are trimmed.
    EXPECT_EQ(single->server().address(), ownAddress);
    EXPECT_EQ(single->server().listeningPort(), 8200);
    EXPECT_FALSE(single->advertisesLibrary());
    // The search runs with a three-second timeout, so a missing location means that no answer from
    // this server came in that time.
    EXPECT_EQ(discovered().find(location), std::string::npos);
    // Launching does not make it the model's server.
    EXPECT_EQ(model->running.get(), nullptr);
    // Both launches want port 8200, so the first server has to be stopped before the second can
    // listen.
    stop(single);

    test::writeFile(library / "Film.mkv", "a file with a video's name");
    auto shared = launch({library});
    EXPECT_TRUE(shared->advertisesLibrary());
    EXPECT_NE(discovered().find(location), std::string::npos);
    stop(shared);
}

TEST_F(ModelPeers, ATakenPortFailsTheLaunchAndLeavesNothingListening) {
    if (!inside())
        return;
    makeModel();
    test::LoopThread other;
    // The acceptor binds and listens in its constructor, so the port is already taken, on the very
    // address the server will use, when the launch begins.
    auto taken = std::make_unique<asio::ip::tcp::acceptor>(
        other.executor(), asio::ip::tcp::endpoint(asio::ip::make_address(ownAddress), 8200));
    test::writeFile(library / "Film.mkv", "a file with a video's name");
    EXPECT_THROW(launch({library}), server::PortInUse);
    // The acceptor goes first: while it lives, the connection check below would reach it and say
    // nothing about the failed launch.
    taken.reset();
    EXPECT_FALSE(server::MediaServerConfiguration::acceptsConnections(ownAddress, 8200, 1s));
    EXPECT_EQ(discovered().find(std::string("http://") + ownAddress + ":8200/"), std::string::npos);
    // The port is free for the next launch.
    stop(launch({library}));
}

// A server started for a play stays only when that play worked; then the TV really plays from it.
TEST_F(ModelPeers, AServerStartedOnDemandIsKeptOnlyWhenItsPlayWorked) {
    if (!inside())
        return;
    makeModel();
    test::writeFile(library / "notes.txt", "no video");
    const auto clip = test::ffmpegFixture("model-peer-clip.mp4",
                                          {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=5", "-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=22050", "-t", "120", "-pix_fmt", "yuv420p",
                                           "-c:v", "libx264", "-g", "10", "-c:a", "aac", "-shortest"});
    std::filesystem::copy_file(clip, library / "Clip.mp4");

    test::Gmediarender renderer(folder.path(), {.launcher = inPeer({})});
    const auto gmediarender = lookUp(renderer.descriptionURL());
    EXPECT_EQ(main.await(model->playFile(library / "notes.txt", gmediarender)), RunResult::failed);
    // These tests never call startLoops and the await before this has returned, so the model's
    // fields can be read from the test's thread.
    EXPECT_EQ(model->running.get(), nullptr);
    EXPECT_FALSE(server::MediaServerConfiguration::acceptsConnections(ownAddress, 8200, 1s));

    const auto started = main.await(model->playFile(library / "Clip.mp4", gmediarender));
    EXPECT_EQ(started, RunResult::started) << model->error.get().value_or("") << renderer.log();
    ASSERT_NE(model->running.get(), nullptr);
    // Asks the TV itself rather than the model. A TV that gives no position yet counts as 0, so
    // the polling below simply goes on.
    const auto position = [&] {
        return main.await(runOn(core->engineExecutor(), gmediarender.playback())).positionSeconds.value_or(0);
    };
    EXPECT_TRUE(test::eventually([&] { return position() >= 2; })) << renderer.log();

    // The simulated TV plays through the same server.
    simulator::SimulatedTelevision::Settings settings;
    settings.name = "Simulated";
    settings.udn = "uuid:5e0c7a1e-0000-4000-8000-00000000c001";
    settings.host = ownAddress;
    // No port is given, so the simulated TV takes a free one and does not compete with the media
    // server for 8200.
    const auto television = lookUp(startSimulated(settings)->descriptionURL());
    // Holding the pointer keeps the server alive, so a replacement could not get the same address
    // and the comparison below proves that it was reused.
    const auto server = model->running.get();
    EXPECT_EQ(main.await(model->playFile(library / "Clip.mp4", television)), RunResult::started)
        << model->error.get().value_or("");
    EXPECT_EQ(model->running.get(), server);
}

}  // namespace
}  // namespace vistagon
