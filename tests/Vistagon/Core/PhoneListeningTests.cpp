// A paired phone's listening requests on the television model: the checks first, then the running server's listeners
// of the TV, which silence it while a phone listens.
#include <gtest/gtest.h>

#include "RemoteProtocol/RemoteAnswers.h"
#include "RemoteProtocol/RemoteError.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Conversion/HLSRelay.h"
#include "VistagonServer/Conversion/HLSRelays.h"
#include "VistagonServer/Conversion/ListeningAudio.h"
#include "VistagonServer/Listening/ListeningTrackers.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "tests/Vistagon/Core/ModelHarness.h"
#include "tests/VistagonServer/Listening/ListeningTelevision.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using Reason = remote::RemoteError::Reason;
using remote::ListeningState;

/// A running server of one library file, played by TV "den" (its sound at 35), with the phone remote beside the model.
class PhoneListeningTest : public testing::Test {
protected:
    PhoneListeningTest() : harness(options()) {
        test::writeFile(harness.folder / "library" / "Film.mkv", "a file with a video's name");
        server = harness.run(model().launchMediaServer({harness.folder / "library"}));
        model().running.set(server);
        den = den_->television(den_);
        model().televisions.set({den});
        den_->play(server->server().url() + "/video/1", 20);
        harness.run(model().refreshPlayback(den));
        harness.settle();
        // The server's own waits (its announcements) sleep beside the trackers'.
        serverSleeps = harness.clock.pendingSleeps();
    }

    ~PhoneListeningTest() override {
        if (const auto running = model().running.get())
            harness.run(running->listeningTrackers()->stopAll());
    }

    static test::ModelHarness::Options options() {
        test::ModelHarness::Options options;
        options.server = TelevisionsModel::Storage::Endpoint{"127.0.0.1", test::unusedLoopbackPort()};
        options.phoneRemote = true;
        return options;
    }

    TelevisionsModel& model() { return *harness.model; }

    remote::RemoteListeningPosition ask() {
        auto answer = harness.run(model().remoteListeningPosition(den.key(), "phone-1"));
        untilTrackersSleep();
        return answer;
    }

    /// Moves the clock on in tracker cycles, each run to its sleep.
    void advance(Clock::Duration duration) {
        for (; duration > Clock::Duration::zero(); duration -= 250ms) {
            harness.clock.advance(250ms);
            untilTrackersSleep();
        }
    }

    /// A cycle looks the TV's sound up on worker threads: it is over once every tracker sleeps again.
    void untilTrackersSleep() {
        harness.settle();
        const auto trackers = harness.run(server->listeningTrackers()->trackerCount());
        ASSERT_TRUE(harness.settleUntil([&] { return harness.clock.pendingSleeps() >= serverSleeps + trackers; }));
    }

    /// The reason a request was refused with; none when it was answered.
    template <typename T>
    std::optional<Reason> refusal(boost::asio::awaitable<T> request) {
        try {
            harness.run(std::move(request));
            return std::nullopt;
        } catch (const remote::RemoteError& error) {
            return error.reason();
        }
    }

    test::ModelHarness harness;
    std::size_t serverSleeps = 0;
    std::shared_ptr<RunningMediaServer> server;
    std::shared_ptr<test::ListeningTelevision> den_ = std::make_shared<test::ListeningTelevision>(harness.clock);
    Television den;
};

TEST_F(PhoneListeningTest, AListeningPhoneSilencesTheTelevisionUntilItStopsAskingOrStops) {
    EXPECT_EQ(ask().state, ListeningState::opening);
    advance(250ms);
    const auto playing = ask();
    EXPECT_EQ(playing.state, ListeningState::playing);
    ASSERT_TRUE(playing.content.has_value());
    EXPECT_EQ(playing.content->substr(0, 2), "c-");
    ASSERT_TRUE(playing.position.has_value());
    EXPECT_GE(*playing.position, 20.0);
    EXPECT_EQ(den_->level(), 0);

    // Ten seconds after the last question the phone counts as gone, and the TV has its sound again.
    advance(9s);
    EXPECT_EQ(den_->level(), 0);
    advance(1500ms);
    EXPECT_EQ(den_->level(), 35);

    ask();
    EXPECT_EQ(den_->level(), 0);
    harness.run(model().stopRemoteListening(den.key(), "phone-1"));
    EXPECT_EQ(den_->level(), 35);
}

TEST_F(PhoneListeningTest, TheSoundIsTheServedFileAndALiveRelayOrNothingOfThisComputersIsRefused) {
    const auto sound = harness.run(model().remoteListeningSound(den.key()));
    const auto* file = std::get_if<ListeningSound::File>(&sound.source);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->url.filename(), "Film.mkv");

    const auto live =
        *server->server().relays().relay(den.controlURL, std::make_shared<HLSRelay>("https://o/live.m3u8", "Live"));
    den_->play(server->server().url() + "/hls/" + live.uuidString() + ".ts");
    harness.run(model().refreshPlayback(den));
    EXPECT_EQ(refusal(model().remoteListeningSound(den.key())), Reason::liveStreamSound);
    server->server().relays().relay(den.controlURL, nullptr);

    model().playbackByDevice.modify([&](auto& samples) { samples.erase(den.controlURL); });
    EXPECT_EQ(refusal(model().remoteListeningSound(den.key())), Reason::nothingToListenTo);
}

TEST_F(PhoneListeningTest, ChecksComeFirstAndStoppingAlwaysSucceeds) {
    EXPECT_EQ(refusal(model().remoteListeningPosition("udn:nowhere", "phone-1")), Reason::unknownTelevision);
    EXPECT_EQ(refusal(model().remoteListeningSound("udn:nowhere")), Reason::unknownTelevision);
    model().playbackByDevice.modify([&](auto& samples) {
        samples[den.controlURL] =
            TelevisionPlayback{TelevisionPlaybackState::unavailable, std::nullopt, std::nullopt, std::nullopt, {}};
    });
    EXPECT_EQ(refusal(model().remoteListeningPosition(den.key(), "phone-1")), Reason::televisionUnavailable);
    EXPECT_EQ(den_->count("SetVolume"), 0u);

    model().playbackByDevice.modify([&](auto& samples) { samples.erase(den.controlURL); });
    harness.run(server->stop());
    model().running.set(nullptr);
    EXPECT_EQ(refusal(model().remoteListeningPosition(den.key(), "phone-1")), Reason::nothingToListenTo);
    EXPECT_EQ(refusal(model().remoteListeningSound(den.key())), Reason::nothingToListenTo);
    EXPECT_EQ(refusal(model().stopRemoteListening(den.key(), "phone-1")), std::nullopt);
    EXPECT_EQ(refusal(model().stopRemoteListening("udn:nowhere", "phone-1")), std::nullopt);
}

}  // namespace
}  // namespace vistagon
