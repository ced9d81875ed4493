// What the phone remote pushes to connected phones and when, seen by the npm "ws" client on the manual clock; and the
// backend's hop to the handlers with its answers before they are installed.
#include <gtest/gtest.h>

#include "RemoteProtocol/RemoteCoding.h"
#include "RemoteProtocol/RemoteError.h"
#include "tests/Vistagon/Core/PhoneRemoteFixture.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

class PhoneRemotePushTest : public test::PhoneRemoteTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(turnOn());
        token = pairedToken();
        remote.stateHandler = [this] { return currentState(this); };
        started = harness.clock.wallNow();
    }

    static boost::asio::awaitable<remote::RemoteState> currentState(PhoneRemotePushTest* test) {
        ++test->stateCalls;
        auto state = test->state;
        state.libraryRevision = test->remote.libraryRevision.get();
        co_return state;
    }

    /// The Den TV playing (or otherwise) "v-1" at `position`, sampled when the test began.
    void den(remote::RemotePlayback::State playbackState, double position = 100,
             std::optional<std::string> video = "v-1") {
        remote::RemoteTelevision television;
        television.id = "udn:den";
        television.name = "Den";
        television.available = true;
        remote::RemotePlayback playback;
        playback.state = playbackState;
        playback.videoID = std::move(video);
        playback.title = "Film";
        playback.position = position;
        playback.duration = 3600;
        playback.sampledAt = started;
        television.playback = playback;
        state.televisions = {television};
    }

    /// Moves the clock on second by second, as the update loop sees it.
    void seconds(int count) {
        for (int second = 0; second < count; ++second)
            harness.advance(1s);
    }

    /// The state messages the remote pushed to the peer, counted once a marker sent after them has arrived. The
    /// marker goes through the server alone: the remote's memory of what it sent stays as it was.
    std::size_t statesPushed(test::BackgroundProgram& peer) {
        const auto marker = "marker-" + std::to_string(++markers_);
        remote::RemoteState marked;
        marked.televisions.push_back({marker, marker, true, false, {}, {}, {}, {}});
        harness.run(remote.server()->publish(marked));
        EXPECT_TRUE(harness.settleUntil([&] { return received(peer, marker) > 0; })) << peer.standardOutput();
        return received(peer, R"("type":"state")") - static_cast<std::size_t>(markers_);
    }

    std::string token;
    remote::RemoteState state;
    int stateCalls = 0;
    WallTime started;

private:
    int markers_ = 0;
};

TEST_F(PhoneRemotePushTest, WithoutAnEventsSocketTheStateIsNeverAskedFor) {
    int volumeReads = 0;
    remote.volumeHandler = [&volumeReads]() -> boost::asio::awaitable<void> {
        ++volumeReads;
        co_return;
    };
    den(remote::RemotePlayback::State::playing);
    seconds(30);
    EXPECT_EQ(stateCalls, 0);
    EXPECT_EQ(volumeReads, 0);
}

TEST_F(PhoneRemotePushTest, APlayingTelevisionIsPushedEveryTenSecondsAndAPausedOneOnce) {
    den(remote::RemotePlayback::State::playing);
    auto peer = eventsPeer(token);
    // The greeting, the first pass's push (nothing was sent before), then one every 10 s: at 11 s and 21 s.
    seconds(25);
    EXPECT_EQ(statesPushed(*peer), 4u) << peer->standardOutput();

    den(remote::RemotePlayback::State::paused);
    seconds(1);
    EXPECT_EQ(statesPushed(*peer), 5u);
    // Nothing changes while it stays paused, however long.
    seconds(40);
    EXPECT_EQ(statesPushed(*peer), 5u);
}

TEST_F(PhoneRemotePushTest, AJumpOfThePositionIsPushedAtTheNextPassWhileOrdinaryPlayingIsNot) {
    den(remote::RemotePlayback::State::playing, 100);
    auto peer = eventsPeer(token);
    seconds(1);
    // A new sample that agrees with the time passed is no news.
    const auto before = statesPushed(*peer);
    den(remote::RemotePlayback::State::playing, 103);
    state.televisions[0].playback->sampledAt = started + 3s;
    seconds(3);
    EXPECT_EQ(statesPushed(*peer), before);
    // The TV's own remote moved it 30 s on.
    den(remote::RemotePlayback::State::playing, 135);
    state.televisions[0].playback->sampledAt = started + 4s;
    seconds(1);
    EXPECT_EQ(statesPushed(*peer), before + 1);
}

TEST_F(PhoneRemotePushTest, AnEndedVideoRaisesTheRevisionThatThePushCarries) {
    den(remote::RemotePlayback::State::playing);
    auto peer = eventsPeer(token);
    seconds(1);
    const auto revision = remote.libraryRevision.get();
    den(remote::RemotePlayback::State::stopped);
    seconds(1);
    EXPECT_EQ(remote.libraryRevision.get(), revision + 1);
    EXPECT_TRUE(harness.settleUntil([&] {
        return received(*peer, R"("libraryRevision":)" + std::to_string(revision + 1)) > 0;
    })) << peer->standardOutput();
    // Another video on the TV ends the one before too.
    den(remote::RemotePlayback::State::playing, 100, "v-2");
    seconds(1);
    den(remote::RemotePlayback::State::playing, 100, std::nullopt);
    seconds(1);
    EXPECT_EQ(remote.libraryRevision.get(), revision + 2);
}

TEST_F(PhoneRemotePushTest, ACommandThatSucceededIsFollowedByAPushAndOneThatFailedIsNot) {
    remote.commandHandler = [](remote::RemoteCommand,
                               std::string television) -> boost::asio::awaitable<remote::RemoteCommandResult> {
        if (television != "udn:den")
            throw remote::RemoteError(remote::RemoteError::Reason::unknownTelevision, "That TV is not on the network.");
        co_return remote::RemoteCommandResult{};
    };
    den(remote::RemotePlayback::State::paused);
    auto peer = eventsPeer(token);
    seconds(1);
    const auto before = statesPushed(*peer);
    auto phoneClient = client(token);
    EXPECT_THROW(onPhone(phoneClient.perform(remote::RemoteCommand{remote::command::Pause{}}, "udn:attic")),
                 remote::RemoteError);
    harness.settle();
    EXPECT_EQ(statesPushed(*peer), before);
    onPhone(phoneClient.perform(remote::RemoteCommand{remote::command::Pause{}}, "udn:den"));
    harness.settle();
    // The same state again: forced.
    EXPECT_EQ(statesPushed(*peer), before + 1);
}

TEST_F(PhoneRemotePushTest, AWatchedMarkAnnouncesTheLibraryThenPushesTheStateWithTheSameRevision) {
    remote.libraryCommandHandler =
        [](remote::RemoteLibraryCommand) -> boost::asio::awaitable<remote::RemoteCommandResult> {
        co_return remote::RemoteCommandResult{};
    };
    den(remote::RemotePlayback::State::paused);
    auto peer = eventsPeer(token);
    seconds(1);
    const auto revision = remote.libraryRevision.get() + 1;
    onPhone(
        client(token).perform(remote::RemoteLibraryCommand{remote::RemoteLibraryCommand::MarkWatched{"v-1", true}}));
    const auto announced = R"({"revision":)" + std::to_string(revision) + R"(,"type":"libraryChanged"})";
    const auto pushed = R"("libraryRevision":)" + std::to_string(revision);
    ASSERT_TRUE(harness.settleUntil([&] { return received(*peer, pushed) > 0; })) << peer->standardOutput();
    const auto lines = peer->standardOutput();
    EXPECT_LT(lines.find(announced), lines.find(pushed)) << lines;
    EXPECT_EQ(remote.libraryRevision.get(), revision);
}

TEST_F(PhoneRemotePushTest, ASlowVolumeReadingIsNeverStartedTwice) {
    int reads = 0;
    remote.volumeHandler = [this, &reads]() -> boost::asio::awaitable<void> {
        ++reads;
        co_await harness.clock.sleep(25s);
    };
    auto peer = eventsPeer(token);
    seconds(1);
    EXPECT_EQ(reads, 1);
    // Passes 10 and 20 find it still reading; pass 30 starts the next.
    seconds(29);
    EXPECT_EQ(reads, 1);
    seconds(1);
    EXPECT_EQ(reads, 2);
}

TEST_F(PhoneRemotePushTest, BeforeTheHandlersAreInstalledCommandsAreNotReadyAndTheAnswersEmpty) {
    remote.stateHandler = nullptr;
    auto phoneClient = client(token);
    const auto answered = onPhone(phoneClient.state());
    EXPECT_TRUE(answered.televisions.empty());
    EXPECT_EQ(answered.libraryRevision, remote.libraryRevision.get());
    const auto library = onPhone(phoneClient.library());
    EXPECT_TRUE(library.folders.empty() && library.streams.empty() && library.continueWatching.empty());
    EXPECT_EQ(library.revision, remote.libraryRevision.get());
    try {
        onPhone(phoneClient.perform(remote::RemoteCommand{remote::command::Stop{}}, "udn:den"));
        ADD_FAILURE() << "performed";
    } catch (const remote::RemoteError& error) {
        EXPECT_EQ(error.reason(), remote::RemoteError::Reason::notReady);
        EXPECT_EQ(error.message(), "Vistagon is not ready.");
    }
    EXPECT_THROW(onPhone(phoneClient.tracks("udn:den")), remote::RemoteError);
}

}  // namespace
}  // namespace vistagon
