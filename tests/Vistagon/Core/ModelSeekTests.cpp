#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VistagonServer/Media/TrackChoice.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

class ModelSeekTest : public test::ModelPlaybackTest {
protected:
    /// The TV plays a video that is not this computer's at `position` of `duration`, sampled now.
    void playingElsewhere(std::int64_t position, std::optional<std::int64_t> duration) {
        renderer.change([&](auto& state) {
            state.uri = "http://192.168.1.50/film.mp4";
            state.transport = "PLAYING";
            state.position = position;
            state.duration = duration;
        });
        sample();
    }

    std::vector<std::string> seeks() const {
        std::vector<std::string> targets;
        for (const auto& request : renderer.requests())
            if (test::FakeRenderer::actionOf(request) == "Seek")
                targets.push_back(request.body.substr(request.body.find("<Target>") + 8, 8));
        return targets;
    }

    void startSkip(std::int64_t seconds) {
        harness.start(model.skip(tv, seconds));
        harness.settle();
    }
};

TEST_F(ModelSeekTest, ABurstOfSkipsMovesThePendingTargetAndSeeksOnceAtItsEnd) {
    playingElsewhere(100, 1000);
    startSkip(30);
    EXPECT_EQ(model.seekTargets->at(tv.controlURL), 130);
    harness.advance(150ms);
    startSkip(30);
    EXPECT_EQ(model.seekTargets->at(tv.controlURL), 160);
    harness.advance(150ms);
    EXPECT_TRUE(seeks().empty());
    run(model.skip(tv, 30));
    EXPECT_EQ(seeks(), (std::vector<std::string>{"00:03:10"}));
    EXPECT_TRUE(model.seekTargets->empty());
    EXPECT_TRUE(model.skipDelays->empty());
    EXPECT_EQ(model.playbackByDevice->at(tv.controlURL).positionSeconds, 190);
    EXPECT_FALSE(model.busy.get());
    // The burst's seek counts as the skips', not as a seek of its own.
    EXPECT_EQ(harness.reports.of("feature"), std::vector<std::string>(3, "feature skip window"));
}

TEST_F(ModelSeekTest, SkipTargetsAreClampedToTheVideo) {
    struct Case {
        std::int64_t position;
        std::int64_t duration;
        std::int64_t skip;
        std::int64_t target;
    };
    for (const auto& [position, duration, skip, target] :
         std::vector<Case>{{10, 600, -30, 0}, {590, 600, 30, 599}, {200, 600, -30, 170}}) {
        playingElsewhere(position, duration);
        startSkip(skip);
        EXPECT_EQ(model.seekTargets->at(tv.controlURL), target) << position << " " << skip;
        harness.run(model.skip(tv, 0));
    }
}

// Without a length there is nothing to clamp to: a duration of 0 is as unknown as none.
TEST_F(ModelSeekTest, ASkipWithoutAKnownDurationDoesNothing) {
    for (const auto& duration : std::vector<std::optional<std::int64_t>>{std::nullopt, 0}) {
        playingElsewhere(100, duration);
        run(model.skip(tv, 30));
        EXPECT_TRUE(model.seekTargets->empty());
        EXPECT_TRUE(seeks().empty());
    }
}

TEST_F(ModelSeekTest, AFailingSeekLeavesItsSentenceAndNoTarget) {
    playingElsewhere(100, 1000);
    renderer.change([](auto& state) { state.failing = {"Seek"}; });
    auto context = CommandContext::bound(CommandOrigin::window);
    run(model.seek(tv, 300, context));
    EXPECT_EQ(harness.reports.of("feature"), (std::vector<std::string>{"feature seek window"}));
    ASSERT_NE(model.error.get(), std::nullopt);
    EXPECT_EQ(context.outcome->error, model.error.get());
    EXPECT_FALSE(model.busy.get());
    EXPECT_TRUE(model.seekTargets->empty());

    // Past the end, the TV is not asked at all.
    renderer.change([](auto& state) { state.failing.clear(); });
    run(model.seek(tv, 1000));
    const auto sentence = model.error.get().value_or("");
    EXPECT_NE(sentence.find("only"), std::string::npos) << sentence;
}

TEST_F(ModelSeekTest, ASeekWhileBusyLeavesEverythingAsItWas) {
    playingElsewhere(100, 1000);
    model.busy.set(true);
    auto context = CommandContext::bound(CommandOrigin::phone);
    run(model.seek(tv, 300, context));
    EXPECT_TRUE(model.seekTargets->empty());
    EXPECT_EQ(model.error.get(), std::nullopt);
    EXPECT_EQ(context.outcome->error, TelevisionsModel::busySentence());
    EXPECT_TRUE(seeks().empty());
    EXPECT_TRUE(harness.reports.of("feature").empty());
}

// A skip burst waits for a busy model, then seeks.
TEST_F(ModelSeekTest, ASkipWaitsForABusyModel) {
    playingElsewhere(100, 1000);
    model.busy.set(true);
    startSkip(30);
    harness.advance(2s);
    EXPECT_TRUE(seeks().empty());
    EXPECT_EQ(model.seekTargets->at(tv.controlURL), 130);
    model.busy.set(false);
    harness.run(model.skip(tv, 10));
    EXPECT_EQ(seeks(), (std::vector<std::string>{"00:02:20"}));
}

TEST_F(ModelSeekTest, ThePositionIsEstimatedFromTheLastSample) {
    struct Case {
        TelevisionPlaybackState state;
        std::int64_t position;
        std::optional<std::int64_t> duration;
        Clock::Duration ago;
        std::int64_t expected;
    };
    const std::vector<Case> cases = {
        {TelevisionPlaybackState::paused, 50, 600, 1h, 50},
        {TelevisionPlaybackState::playing, 50, 600, 3700ms, 53},
        {TelevisionPlaybackState::playing, 595, 600, 10s, 600},
        {TelevisionPlaybackState::playing, 50, std::nullopt, 10s, 60},
        // A date before the sample adds nothing.
        {TelevisionPlaybackState::playing, 50, 600, -5s, 50},
    };
    const auto now = harness.clock.wallNow();
    for (const auto& c : cases) {
        model.playbackByDevice.set({{tv.controlURL, {c.state, std::nullopt, c.position, c.duration, std::nullopt}}});
        model.sampledAt.set({{tv.controlURL, now - std::chrono::duration_cast<WallTime::duration>(c.ago)}});
        EXPECT_EQ(model.position(tv.controlURL, now), c.expected) << c.position;
    }
    model.playbackByDevice.set({});
    EXPECT_EQ(model.position(tv.controlURL, now), 0);
}

TEST_F(ModelSeekTest, APendingTargetStaysWhileANewerOneOrASkipHoldsIt) {
    model.seekTargets.set({{tv.controlURL, 200}});
    model.clearPendingSeek(tv.controlURL, 100);
    EXPECT_EQ(model.seekTargets->at(tv.controlURL), 200);
    model.skipDelays.set(
        {{tv.controlURL, ModelTask::start(harness.io.get_executor(), []() -> asio::awaitable<void> { co_return; }())}});
    model.clearPendingSeek(tv.controlURL, 200);
    EXPECT_EQ(model.seekTargets->at(tv.controlURL), 200);
    model.skipDelays.set({});
    model.clearPendingSeek(tv.controlURL, 200);
    EXPECT_TRUE(model.seekTargets->empty());
}

TEST_F(ModelSeekTest, TracksForAFileNotPlayingAreSavedWithoutTouchingTheTelevision) {
    TrackChoice choice;
    choice.subtitles = TrackChoice::Off{};
    run(model.switchTracks(choice, TrackScope::file, video("Other.mkv"), tv));
    // Nothing runs: nothing is saved or shown.
    EXPECT_EQ(model.playbackStatus.get(), std::nullopt);
    EXPECT_TRUE(renderer.actions().empty());

    const auto film = video("Film.mkv");
    run(model.playFile(film, tv));
    sample();
    const auto sent = renderer.actions();
    std::vector<std::optional<std::string>> statuses;
    const auto watching = model.playbackStatus.observe([&] { statuses.push_back(model.playbackStatus.get()); });
    run(model.switchTracks(choice, TrackScope::file, video("Other.mkv"), tv));
    EXPECT_EQ(statuses, (std::vector<std::optional<std::string>>{"Connecting… Allow playback on the TV if prompted.",
                                                                 "Switching tracks…", "Playing on the TV."}));
    EXPECT_EQ(renderer.actions(), sent);
    harness.advance(4s);
    EXPECT_EQ(model.playbackStatus.get(), std::nullopt);
}

TEST_F(ModelSeekTest, TracksForThePlayingFileRestartIt) {
    const auto film = video("Film.mkv");
    run(model.playFile(film, tv));
    sample();
    const auto sent = renderer.actions().size();
    TrackChoice choice;
    choice.subtitles = TrackChoice::Off{};
    choice.subtitleDelay = 0.5;
    run(model.switchTracks(choice, TrackScope::file, film, tv));
    EXPECT_EQ(harness.reports.of("feature"),
              (std::vector<std::string>{"feature tracks window", "feature subtitleDelay window"}));
    EXPECT_GT(renderer.actions().size(), sent);
    EXPECT_EQ(renderer.actions().back(), "Play");
    EXPECT_EQ(playedFile(), film);
    EXPECT_EQ(model.error.get(), std::nullopt);
}

}  // namespace
}  // namespace vistagon
