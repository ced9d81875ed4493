// What the media-player object on the session bus publishes of the Now Playing item and which handler a call runs.
#include "Vistagon/Core/MprisPlayer.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/Vistagon/Core/MprisSamples.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using Method = MprisPlayer::Call::Method;

// A fixed moment, so the results don't depend on when the tests run.
const WallTime now = WallTime() + std::chrono::hours(24 * 365 * 50);

// By default a playing film of 105 s, seen at 100 s twelve seconds ago. Simple addition gives 112,
// past the end, so a missing cap would show.
NowPlaying::Item item(bool playing = true, std::optional<std::int64_t> duration = 105, std::int64_t position = 100,
                      WallTime sampledAt = now - 12s) {
    return test::nowPlayingItem(sampledAt, playing, duration, position);
}

TEST(MprisPlayer, PositionRunsOnWhilePlayingNeverBackwardsAndStopsAtTheEnd) {
    struct Case {
        const char* what;
        NowPlaying::Item item;
        double seconds;
    };
    // Time since the sample is added only while playing and only when positive: 100 + 3.5 = 103.5,
    // but a sample 30 s ahead adds 0 and not -30. The cap at the length holds for a paused item
    // too, so 100 of 90 gives 90.
    const std::vector<Case> cases{
        {"playing, 12 s after a sample at 100 of 105: capped", item(true, 105), 105},
        {"playing, 3.5 s after", item(true, 600, 100, now - 3500ms), 103.5},
        {"a sample from the future adds nothing", item(true, 105, 100, now + 30s), 100},
        {"paused: the sample's position", item(false, 105), 100},
        {"unknown length: no cap", item(true, std::nullopt), 112},
        {"a position past a known length", item(false, 90), 90},
    };
    for (const auto& [what, sample, seconds] : cases) {
        EXPECT_DOUBLE_EQ(MprisPlayer::elapsedSeconds(sample, now), seconds) << what;
        // The same position in the bus's unit: 103.5 s is 103,500,000 microseconds.
        EXPECT_EQ(MprisPlayer::positionMicroseconds(sample, now), static_cast<std::int64_t>(seconds * 1e6)) << what;
    }
    EXPECT_EQ(MprisPlayer::positionMicroseconds(std::nullopt, now), 0);
    // Paused and without a length, so neither elapsed time nor the cap can hide the lower limit of
    // 0.
    EXPECT_EQ(MprisPlayer::positionMicroseconds(item(false, std::nullopt, -5), now), 0) << "never negative";
}

TEST(MprisPlayer, StatusMetadataAndCommandsFollowTheItem) {
    const auto playing = MprisPlayer::state(item(), "/t/1", std::nullopt);
    EXPECT_EQ(playing.playbackStatus, "Playing");
    ASSERT_TRUE(playing.metadata);
    EXPECT_EQ(playing.metadata->title, "Film");
    EXPECT_EQ(playing.metadata->lengthMicroseconds, 105'000'000);
    EXPECT_EQ(playing.commands, (MprisPlayer::Commands{true, true, true, true, true, true}));

    EXPECT_EQ(MprisPlayer::state(item(false), "/t/1", std::nullopt).playbackStatus, "Paused");
    EXPECT_FALSE(MprisPlayer::state(item(true, std::nullopt), "/t/1", std::nullopt).metadata->lengthMicroseconds)
        << "no length when unknown";

    auto fixed = item();
    fixed.seekable = false;
    fixed.hasPrevious = false;
    // Just the third and fourth flags, for seeking and going back, turn false; the others don't
    // depend on them.
    EXPECT_EQ(MprisPlayer::commands(fixed), (MprisPlayer::Commands{true, true, false, false, true, true}));

    const auto stopped = MprisPlayer::state(std::nullopt, "", std::nullopt);
    EXPECT_EQ(stopped.playbackStatus, "Stopped");
    EXPECT_FALSE(stopped.metadata);
    EXPECT_EQ(stopped.commands, (MprisPlayer::Commands{false, false, false, false, false, true}))
        << "still controllable without an item";
}

TEST(MprisPlayer, TitlesThatAreNoUTF8AreRepairedForTheBus) {
    auto latin = item();
    // In UTF-8 the byte E9 opens a sequence of three bytes, and here none follow. D-Bus accepts
    // only valid UTF-8 strings, so the byte is replaced by U+FFFD and the rest of the title is
    // kept.
    latin.title = "Caf\xE9";
    EXPECT_EQ(MprisPlayer::state(latin, "/t/1", std::nullopt).metadata->title, "Caf\uFFFD");
}

TEST(MprisPlayer, ChangedPropertiesNameOnlyWhatDiffers) {
    // Both sides get the same track ID whenever they have an item, so a difference in Metadata
    // comes from the item or the art alone.
    const auto changed = [](const std::optional<NowPlaying::Item>& before, const std::optional<NowPlaying::Item>& after,
                            std::optional<std::string> art = std::nullopt) {
        return MprisPlayer::changedProperties(MprisPlayer::state(before, before ? "/t/1" : "", std::nullopt),
                                              MprisPlayer::state(after, after ? "/t/1" : "", art));
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(changed(item(), item()), Names{}) << "an equal item";
    // 100 s twelve seconds ago and 102 s ten seconds ago describe the same playback.
    EXPECT_EQ(changed(item(true, 105, 100, now - 12s), item(true, 105, 102, now - 10s)), Names{})
        << "a new sample: the position is computed when read";
    EXPECT_EQ(changed(item(true), item(false)), Names{"PlaybackStatus"});
    EXPECT_EQ(changed(item(), item(), "file:///run/art.jpg"), Names{"Metadata"});
    auto fixed = item();
    fixed.seekable = false;
    EXPECT_EQ(changed(item(), fixed), Names{"CanSeek"});
    // Losing the item changes everything but the permission to control, which stays true and so is
    // not named.
    EXPECT_EQ(changed(item(), std::nullopt),
              (Names{"PlaybackStatus", "Metadata", "CanPlay", "CanPause", "CanSeek", "CanGoPrevious", "CanGoNext"}));
    EXPECT_EQ(changed(std::nullopt, std::nullopt), Names{});
}

TEST(MprisPlayer, TrackIdsChangeWithTheTelevisionTitleOrFileOnly) {
    // One object serves the whole test, because an ID depends on the item seen before. Each step
    // changes one thing against the last.
    MprisPlayer::TrackIds ids;
    const auto first = ids.idOf(item());
    // rfind from position 0 can match only at the start, which makes this a test of the prefix.
    EXPECT_EQ(first.rfind("/app/norvedal/vistagon/track/", 0), 0U);
    EXPECT_EQ(ids.idOf(item(false, 105, 30, now)), first) << "a new sample, paused, another position";
    auto renamed = item();
    renamed.title = "Other";
    const auto second = ids.idOf(renamed);
    EXPECT_NE(second, first);
    auto otherFile = renamed;
    otherFile.artworkSource = VideoURL::file("/media/Other.mkv");
    const auto third = ids.idOf(otherFile);
    EXPECT_NE(third, second);
    auto otherTelevision = otherFile;
    otherTelevision.device = "http://192.0.2.2:1400/control";
    EXPECT_NE(ids.idOf(otherTelevision), third);
    EXPECT_EQ(ids.idOf(std::nullopt), "");
    EXPECT_NE(ids.idOf(otherTelevision), third) << "after a gap the track is new again";
}

// The amount is in microseconds: an offset for seek, a target for setPosition. The track ID
// decides only in the setPosition cases below.
MprisPlayer::Call call(Method method, std::int64_t microseconds = 0, std::string trackId = {}) {
    return {method, microseconds, std::move(trackId)};
}

TEST(MprisPlayer, CallsRunTheirHandlersInWholeSeconds) {
    struct Case {
        MprisPlayer::Call call;
        const char* expected;  // empty: ignored
    };
    // The most negative value, cut to -9223372036854 s. Code that first negated it would overflow.
    constexpr auto minimum = std::numeric_limits<std::int64_t>::min();
    // Fractions are cut toward zero: 83.9 s becomes 83 and -10.9 s becomes -10. A seek of 0.4 s
    // becomes 0 and is ignored. A setPosition that names a track other than the current one is
    // ignored too, while a negative target is passed on as it is.
    const std::vector<Case> cases{
        {call(Method::play), "play"},
        {call(Method::pause), "pause"},
        {call(Method::playPause), "toggle"},
        {call(Method::stop), "stop"},
        {call(Method::next), "next"},
        {call(Method::previous), "previous"},
        {call(Method::seek, 30'000'000), "skip 30"},
        {call(Method::seek, -10'000'000), "skip -10"},
        {call(Method::seek, -10'900'000), "skip -10"},
        {call(Method::seek, 400'000), ""},
        {call(Method::seek, minimum), "skip -9223372036854"},
        {call(Method::setPosition, 83'900'000, "/t/1"), "seek 83"},
        {call(Method::setPosition, -2'000'000, "/t/1"), "seek -2"},
        {call(Method::setPosition, 83'900'000, "/t/0"), ""},
    };
    for (const auto& [made, expected] : cases) {
        // A new recorder for each case, so that it holds just the call made here.
        test::RecordedHandlers recorded;
        const bool ran = MprisPlayer::run(made, item(), "/t/1", recorded.handlers());
        const std::string wanted = expected;
        // The returned value has to agree with whether a handler ran.
        EXPECT_EQ(ran, !wanted.empty()) << wanted << " " << made.microseconds;
        EXPECT_EQ(recorded.calls, wanted.empty() ? std::vector<std::string>{} : std::vector<std::string>{wanted})
            << made.microseconds;
    }
}

TEST(MprisPlayer, CallsTheItemDoesNotOfferOrWithoutItemOrHandlersDoNothing) {
    auto fixed = item();
    fixed.seekable = false;
    fixed.hasPrevious = false;
    fixed.hasNext = false;
    test::RecordedHandlers recorded;
    // The amount is whole seconds and the track ID is the current one, so only the item's flags
    // can be the reason for the refusal.
    for (const auto method : {Method::seek, Method::setPosition, Method::next, Method::previous})
        EXPECT_FALSE(MprisPlayer::run(call(method, 5'000'000, "/t/1"), fixed, "/t/1", recorded.handlers()));
    // Toggling depends on none of the three flags switched off above.
    EXPECT_TRUE(MprisPlayer::run(call(Method::playPause), fixed, "/t/1", recorded.handlers()));
    EXPECT_EQ(recorded.calls, std::vector<std::string>{"toggle"});

    for (const auto method : {Method::play, Method::stop, Method::seek}) {
        // Without an item even play and stop are refused, although the handlers are there; the
        // next line has the item but no handlers.
        EXPECT_FALSE(MprisPlayer::run(call(method, 5'000'000), std::nullopt, "", recorded.handlers()));
        EXPECT_FALSE(MprisPlayer::run(call(method, 5'000'000), item(), "/t/1", std::nullopt));
    }
    EXPECT_FALSE(MprisPlayer::run(call(Method::stop), item(), "/t/1", NowPlaying::Handlers{})) << "an unset closure";
    // Still the one toggle from above: none of the refused calls reached a handler.
    EXPECT_EQ(recorded.calls.size(), 1U);
}

TEST(MprisPlayer, ASecondProcessTakesAnInstanceName) {
    // MPRIS lets further instances of a player add a unique suffix to the bus name, here made from
    // the number passed in.
    EXPECT_EQ(MprisPlayer::instanceBusName(4711), "org.mpris.MediaPlayer2.vistagon.instance4711");
}

}  // namespace
}  // namespace vistagon
