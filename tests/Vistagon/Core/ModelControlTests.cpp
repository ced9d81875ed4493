/*
 * Sends pause, resume and stop through the model to a TV in memory, then checks the actions the TV
 * received, the model's own state and the outcome handed back in a CommandContext. Where the model
 * has to learn a new state of the TV, a test changes the renderer and then calls sample(). Other
 * tests cover probeStream, which tells whether the link a TV holds is dead, and TVs that refuse,
 * cannot be reached or never answer. In those failures the model must become free again.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "Platform/Http/HttpResponse.h"
#include "VistagonServer/Television/URLSessionSOAP.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

class ModelControlTest : public test::ModelPlaybackTest {
protected:
    /// A photo queue of three shown on the TV, as the tile's slideshow leaves it.
    void showPhotos() {
        run(model.enqueueVideos({photo("a.jpg"), photo("b.jpg"), photo("c.jpg")}, tv));
        sample();
        // A failed ASSERT leaves only this helper, and the calling test would go on.
        ASSERT_TRUE(model.isShowingPhotoQueue(tv));
    }
};

TEST_F(ModelControlTest, APhotoSlideshowPausesAndResumesItselfAndStopReachesTheTelevision) {
    showPhotos();
    model.slideshow.set({tv.controlURL, 5});
    // Counted before the commands: pausing a photo only clears the slideshow's device and resuming
    // sets it again, so the count must not change until stop is sent.
    const auto sent = renderer.actions().size();
    run(model.control(TelevisionControl::pause, tv));
    EXPECT_EQ(model.slideshow->device, std::nullopt);
    run(model.control(TelevisionControl::resume, tv));
    EXPECT_EQ(model.slideshow->device, tv.controlURL);
    EXPECT_EQ(renderer.actions().size(), sent);

    run(model.control(TelevisionControl::stop, tv));
    EXPECT_EQ(renderer.actions().back(), "Stop");
    EXPECT_EQ(model.slideshow->device, std::nullopt);
}

TEST_F(ModelControlTest, PausingAPhotoQueueVideoKeepsTheSlideshowAndAnotherTelevisionEndsIt) {
    const auto clip = video("clip.mp4");
    // The queue is set directly and starts at the photo; showing item 1 then moves it on to the
    // video.
    model.photoQueues.set(
        {{tv.controlURL, PhotoQueue{{PhotoSelection::file(photo("a.jpg")), PhotoSelection::video(clip)}, 0}}});
    run(model.showPhotoQueueItem(1, tv));
    sample();
    model.slideshow.set({tv.controlURL, 5});
    EXPECT_TRUE(model.isPlayingPhotoQueueVideo(tv));
    run(model.control(TelevisionControl::pause, tv));
    // Unlike a photo, a video has to be paused on the TV itself, and the slideshow keeps its
    // device so that it can go on afterwards.
    EXPECT_EQ(renderer.actions().back(), "Pause");
    EXPECT_EQ(model.slideshow->device, tv.controlURL);

    // The second TV has its own address, so its control URL differs from that of the slideshow's
    // TV. A command to it ends the slideshow, yet the only action it receives is the pause.
    test::FakeRenderer otherRenderer;
    auto other = otherRenderer.television("127.0.0.3");
    model.televisions.set({tv, other});
    run(model.control(TelevisionControl::pause, other));
    EXPECT_EQ(model.slideshow->device, std::nullopt);
    EXPECT_EQ(otherRenderer.actions(), (std::vector<std::string>{"Pause"}));
}

TEST_F(ModelControlTest, ResumingADeadRelayReplaysTheSessionsLink) {
    const test::PlaylistOrigin origin;
    const auto live = origin.url("live.m3u8");
    // Records the link without playing it, so the replay has only the session to take it from.
    harness.sessions->setLastVideo(live, "News", tv);
    // What the TV still holds from a relay of this computer that is gone (the application restarted).
    const auto port = harness.model->storage.server->port;
    renderer.change([&](auto& state) {
        state.uri = "http://127.0.0.1:" + std::to_string(port) + "/hls/0f9e8d";
        state.transport = "PAUSED_PLAYBACK";
    });
    sample();
    // True means the link is gone: the address points to this computer, but no relay there knows
    // it.
    EXPECT_TRUE(run(model.probeStream(tv)));
    run(model.control(TelevisionControl::resume, tv));
    // Resuming has to start a server. The TV then holds a new relay link, which must lead back to
    // the live address, and Play comes last.
    ASSERT_NE(model.running.get(), nullptr);
    EXPECT_EQ(model.running.get()->server().relayLink(renderer.state().uri), live);
    EXPECT_EQ(renderer.actions().back(), "Play");
}

TEST_F(ModelControlTest, ALibraryVideoTheServerStillServesIsResumedWithoutAReplay) {
    const auto film = video("Film.mkv");
    run(model.playFile(film, tv));
    run(model.control(TelevisionControl::pause, tv));
    EXPECT_FALSE(run(model.probeStream(tv)));
    const auto before = renderer.actions();
    run(model.control(TelevisionControl::resume, tv));
    auto after = renderer.actions();
    // Compares only the actions sent since the pause; a replay would add more than the single
    // Play.
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()),
              (std::vector<std::string>{"Play"}));
    EXPECT_EQ(playedFile(), film);
}

// Another media server of this computer (an MCP session's, on another port) is asked with HEAD; only its answer
// decides.
TEST_F(ModelControlTest, TheProbeAsksAnotherServerOfThisComputerAndNothingElse) {
    auto router = std::make_shared<HttpRouter>();
    // Atomic because the handler may run on a different thread from the test.
    std::atomic<int> heads = 0;
    router->add("HEAD", "/video/:id", [&heads](HttpRequest& request) -> asio::awaitable<HttpResponse> {
        ++heads;
        co_return HttpResponse(request.parameter("id") == std::optional<std::string_view>("7") ? 200 : 404, "");
    });
    const test::LoopbackHttpServer other(router);
    // True means gone. Of this computer's servers, one that answers 200 is alive, while a 404 or a
    // port where nobody listens means gone. An address on another computer, a photo path and an
    // https link are not asked and count as not gone. So only the first two cases reach the
    // handler, which gives the two requests counted at the end.
    const std::vector<std::pair<std::string, bool>> cases = {
        {other.url("/video/7"), false},
        {other.url("/video/8"), true},
        {"http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()) + "/hls/ab", true},
        {"http://192.168.1.9:8200/video/7", false},
        {"http://127.0.0.1:8200/photo/1", false},
        {"https://127.0.0.1:8200/video/7", false},
    };
    for (const auto& [uri, gone] : cases) {
        renderer.change([&, uri = uri](auto& state) { state.reportedURI = uri; });
        sample();
        EXPECT_EQ(run(model.probeStream(tv)), gone) << uri;
    }
    EXPECT_EQ(heads, 2);
}

TEST_F(ModelControlTest, StopEndsTheSleepTimerEvenWhenTheTelevisionRefuses) {
    model.sleepTimers.set({{tv.controlURL, SleepTimer::endOfVideo()}});
    renderer.change([](auto& state) { state.failing = {"Stop"}; });
    auto context = CommandContext::bound(CommandOrigin::shortcuts);
    run(model.control(TelevisionControl::stop, tv, context));
    EXPECT_TRUE(model.sleepTimers->empty());
    EXPECT_NE(model.error.get(), std::nullopt);
    // The refusal must reach both the model's error and the caller's outcome. The busy flag has to
    // fall on this path too, or the next command would be dropped.
    EXPECT_EQ(context.outcome->error, model.error.get());
    EXPECT_FALSE(model.busy.get());
}

TEST_F(ModelControlTest, AnUnreachableTelevisionGivesItsSentenceAndABusyModelDropsTheCommand) {
    renderer.change([](auto& state) { state.unreachable = true; });
    run(model.control(TelevisionControl::pause, tv));
    EXPECT_EQ(model.error.get(), "The TV cannot be reached.");
    EXPECT_FALSE(model.busy.get());

    renderer.change([](auto& state) { state.unreachable = false; });
    const auto sent = renderer.requestCount();
    // Set by hand to act as a command still running. The dropped command reports only to its own
    // context: the earlier error stays and the TV gets no request.
    model.busy.set(true);
    auto context = CommandContext::bound(CommandOrigin::nowPlaying);
    run(model.control(TelevisionControl::pause, tv, context));
    EXPECT_EQ(context.outcome->error, TelevisionsModel::busySentence());
    EXPECT_EQ(model.error.get(), "The TV cannot be reached.");
    EXPECT_EQ(renderer.requestCount(), sent);
}

// A TV that takes the connection and never answers: its sentence once the wait on the model's clock ends, and the
// model free again; a server started for the play is not kept.
TEST_F(ModelControlTest, ATelevisionThatNeverAnswersGivesItsSentenceAndFreesTheModel) {
    boost::asio::io_context unused;
    // Listening is enough: the kernel takes the connection, nobody reads the request.
    boost::asio::ip::tcp::acceptor silent(unused, {boost::asio::ip::make_address("127.0.0.1"), 0});
    auto mute = tv;
    mute.controlURL = "http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/AVTransport";
    // The sender waits on the harness's clock, so the test can reach the time limit by moving that
    // clock.
    mute.soap = std::make_shared<URLSessionSOAP>(harness.clock);
    model.televisions.set({mute});

    auto context = CommandContext::bound(CommandOrigin::window);
    EXPECT_EQ(harness.run(model.playFile(video("Film.mkv"), mute, context), 5s), RunResult::failed);
    EXPECT_EQ(model.error.get(), "The server did not answer in time.");
    EXPECT_EQ(context.outcome->error, model.error.get());
    EXPECT_FALSE(model.busy.get());
    EXPECT_EQ(model.running.get(), nullptr);

    // Cleared so that the check after the pause cannot pass on the sentence left by the play.
    model.error.set(std::nullopt);
    harness.run(model.control(TelevisionControl::pause, mute), 5s);
    EXPECT_EQ(model.error.get(), "The server did not answer in time.");
    EXPECT_FALSE(model.busy.get());
}

TEST_F(ModelControlTest, SamplesMarkTelevisionsReachableOrUnavailable) {
    model.missingTelevisions.set({tv.key()});
    EXPECT_TRUE(model.reachableTelevisions().empty());
    sample();
    EXPECT_EQ(model.reachableTelevisions().size(), 1u);
    EXPECT_EQ(model.sampledAt->at(tv.controlURL), harness.clock.wallNow());

    renderer.change([](auto& state) { state.unreachable = true; });
    sample();
    // The entry is kept and marked unavailable, without the old media address. One failed sample
    // does not take the TV off the reachable list.
    const auto& unavailable = model.playbackByDevice->at(tv.controlURL);
    EXPECT_EQ(unavailable.state, TelevisionPlaybackState::unavailable);
    EXPECT_EQ(unavailable.mediaURL, std::nullopt);
    EXPECT_EQ(model.reachableTelevisions().size(), 1u);
    EXPECT_EQ(harness.reports.of("sampled"),
              (std::vector<std::string>{"sampled NO_MEDIA_PRESENT Den", "sampled none Den"}));

    // A cancelled sample stores nothing.
    renderer.change([](auto& state) { state.unreachable = false; });
    // Emptied first, with the TV reachable again, so any entry found afterwards could only come
    // from the cancelled sample. The condition holds from the start, so the cancellation is asked
    // for at once.
    model.playbackByDevice.set({});
    harness.runCancellable(model.refreshPlayback(tv), [] { return true; });
    EXPECT_TRUE(model.playbackByDevice->empty());
}

}  // namespace
}  // namespace vistagon
