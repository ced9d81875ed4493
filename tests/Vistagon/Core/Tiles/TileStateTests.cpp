/*
 * Checks how a tile's look is derived from what is known about its TV. `tileFacts` gathers the
 * facts from the model and its running server, and `tileState` turns them into the badge, hint,
 * preview, title, slider, rows and enabled controls. Most tests fill in `TileFacts` by hand and
 * look at `tileState` alone, so each situation can be set up without a TV. The model tests at the
 * end cover the gathering, including that one TV's facts do not leak into another's tile.
 */
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Vistagon/Core/Tiles/TileState.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

using State = TelevisionPlaybackState;

// The address alone does not stand for our own video in these tests; they set `ours` beside it
// where it should count as such.
const std::string mine = "http://127.0.0.1:8200/video/3";
const std::string foreign = "http://192.168.1.50/film.mp4";
const std::filesystem::path tileFilm = "/library/Film.mkv";

TelevisionPlayback sampleOf(State state, std::optional<std::string> media = std::nullopt,
                            std::optional<std::int64_t> position = std::nullopt,
                            std::optional<std::int64_t> duration = std::nullopt) {
    // The last field, the sample's title, stays empty; tests that need one set it on the sample
    // afterwards.
    return {state, std::move(media), position, duration, std::nullopt};
}

/// A TV that plays this computer's video of `tileFilm`, 5 s of 600 s in.
TileFacts servedFacts(State state) {
    // The sample, the served file, the server's title and `ours` are filled in together, as for a
    // video this server is delivering. Tests then change a single fact to see what it alone does.
    TileFacts facts;
    facts.sample = sampleOf(state, mine, 5, 600);
    facts.servedFile = tileFilm;
    facts.serverTitle = "Film";
    facts.ours = true;
    return facts;
}

const std::string clickHint = "Click to choose, or drop a video or photo";

// Every situation of a tile, with what it shows: the badge, the hint, the preview and title, the slider, the
// control row, the bottom bar and what a click on the header does.
TEST(TileStateTest, EverySituationShowsItsBadgeHintRowsAndHeaderClick) {
    // The table holds only whether there is a preview; which video and which second it shows is
    // checked in later tests.
    struct Case {
        std::string situation;
        TileFacts facts;
        TileBadge badge;
        std::optional<std::string> hint;
        bool preview;
        std::optional<std::string> title;
        bool slider;
        TileControlRow row;
        bool bottomBar;
        bool headerChoosesFile;
    };
    TileFacts none;
    TileFacts idle;
    idle.sample = sampleOf(State::idle);
    // A stopped TV still names the video it played last.
    auto stopped = servedFacts(State::stopped);
    TileFacts unavailable;
    unavailable.sample = sampleOf(State::unavailable);
    // The sample says stopped and names no media, yet the menu video makes the tile read
    // "Playing". There is no slider or control row, as the remote is what controls such a video.
    TileFacts menu;
    menu.sample = sampleOf(State::stopped);
    menu.menuVideo = "/library/Menu Film.mp4";
    // The badges other than "Playing" share one symbol and flag, so the table gives just their
    // text.
    const auto badge = [](const char* text) { return TileBadge{text, "circle.fill", false}; };
    const TileBadge playing{"Playing", "play.fill", true};
    const std::string turnOn = "Turn on the TV to play on it";
    const std::string fromMenu = "Playing from the TV's menu. Use the remote to control it.";
    using Row = TileControlRow;
    const std::optional<std::string> noHint;
    const std::optional<std::string> noTitle;
    // situation, facts, badge, hint, preview, title, slider, control row, bottom bar, header click
    const std::vector<Case> cases = {
        {"no sample", none, badge("Checking status…"), clickHint, false, noTitle, false, Row::none, true, true},
        {"idle", idle, badge("Ready"), clickHint, false, noTitle, false, Row::none, true, true},
        {"stopped", stopped, badge("Stopped"), clickHint, false, noTitle, false, Row::none, true, true},
        {"loading", servedFacts(State::loading), badge("Loading…"), noHint, true, "Film", true, Row::transport, true,
         false},
        {"playing", servedFacts(State::playing), playing, noHint, true, "Film", true, Row::transport, true, false},
        {"paused", servedFacts(State::paused), badge("Paused"), noHint, true, "Film", true, Row::transport, true,
         false},
        {"unavailable", unavailable, badge("Unavailable"), turnOn, false, noTitle, false, Row::none, false, false},
        {"menu video", menu, playing, fromMenu, true, "Menu Film", false, Row::none, true, true},
    };
    for (const auto& c : cases) {
        // Adds the situation's name to the message of whichever check below fails, as they share
        // the same lines for every case.
        SCOPED_TRACE(c.situation);
        const auto tile = tileState(c.facts);
        EXPECT_EQ(tile.badge, c.badge);
        EXPECT_EQ(tile.hint, c.hint);
        EXPECT_EQ(tile.preview.has_value(), c.preview);
        EXPECT_EQ(tile.title, c.title);
        EXPECT_EQ(tile.showsSlider, c.slider);
        EXPECT_EQ(tile.controlRow, c.row);
        EXPECT_EQ(tile.showsBottomBar, c.bottomBar);
        EXPECT_EQ(tile.headerChoosesFile, c.headerChoosesFile);
    }
}

TEST(TileStateTest, TheLoadingSliderIsShownButDisabled) {
    // Whether the slider is shown and whether it can be used are separate: the table above expects
    // it to be visible while loading.
    EXPECT_FALSE(tileState(servedFacts(State::loading)).sliderEnabled);
    EXPECT_TRUE(tileState(servedFacts(State::paused)).sliderEnabled);
}

TEST(TileStateTest, AForeignPlayingURLHasTheTransportRowButNoPreviewTitleOrSlider) {
    TileFacts facts;
    facts.sample = sampleOf(State::playing, foreign, 30, 600);
    // The sample has a title, a position and a length, so it is the missing `ours` that keeps them
    // off the tile.
    facts.sample->title = "Their title";
    const auto tile = tileState(facts);
    EXPECT_EQ(tile.badge.text, "Playing");
    EXPECT_EQ(tile.controlRow, TileControlRow::transport);
    EXPECT_FALSE(tile.preview);
    EXPECT_FALSE(tile.title);
    EXPECT_FALSE(tile.seekable);
    EXPECT_FALSE(tile.showsSlider);
}

TEST(TileStateTest, OurOwnVideoURLTakesTheSamplesTitleWhenTheServerKnowsNone) {
    TileFacts facts;
    // With neither a served file nor a server title, the tile falls back to what the TV reports:
    // the sample's title, and the media URL itself as the preview.
    facts.sample = sampleOf(State::playing, mine, 30, 600);
    facts.sample->title = "From another session";
    facts.ours = true;
    const auto tile = tileState(facts);
    EXPECT_EQ(tile.title, "From another session");
    EXPECT_EQ(tile.preview, VideoURL::link(mine));
    EXPECT_TRUE(tile.showsSlider);
}

TEST(TileStateTest, ARecordedRelayIsSeekableAndPreviewsItsLink) {
    TileFacts facts;
    facts.sample = sampleOf(State::playing, "http://127.0.0.1:8200/hls/1/index.m3u8", 30, 600);
    // `ours` stays false, so the recorded relay alone makes the video seekable. The preview takes
    // the link behind the relay, not the relay address the TV was given.
    facts.recordedRelay = true;
    facts.recordedRelayLink = "https://example.com/show/index.m3u8";
    const auto tile = tileState(facts);
    EXPECT_TRUE(tile.showsSlider);
    EXPECT_EQ(tile.preview, VideoURL::link("https://example.com/show/index.m3u8"));
}

// A duration of 0 is no length: no slider, no skips, and so no release that would seek to −1.
TEST(TileStateTest, AZeroDurationCountsAsUnknown) {
    // These facts otherwise give a usable slider with 600 s, so the 0 alone takes it away.
    auto facts = servedFacts(State::playing);
    facts.sample->durationSeconds = 0;
    const auto tile = tileState(facts);
    EXPECT_FALSE(tile.seekable);
    EXPECT_FALSE(tile.showsSlider);
}

TEST(TileStateTest, ThePreviewMovesAtWholeMinutesAndAMenuVideoIsPreviewedAtTwoMinutes) {
    // The second is rounded down to a whole minute: 3599 s holds 59 full minutes, and 59 * 60 is
    // 3540. So the preview changes once a minute rather than with each sample. A negative position
    // counts as 0.
    for (const auto& [position, second] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 0}, {59, 0}, {60, 60}, {119, 60}, {120, 120}, {3599, 3540}, {-5, 0}}) {
        auto facts = servedFacts(State::playing);
        facts.sample->positionSeconds = position;
        EXPECT_EQ(tileState(facts).previewSecond, second) << position;
    }
    // A playing TV may report no position; the preview then shows the start.
    auto withoutPosition = servedFacts(State::playing);
    withoutPosition.sample->positionSeconds.reset();
    EXPECT_EQ(tileState(withoutPosition).previewSecond, 0);

    // The sample gives no position for a menu video, so its preview is at a fixed 120 s.
    TileFacts menu;
    menu.sample = sampleOf(State::idle);
    menu.menuVideo = tileFilm;
    const auto tile = tileState(menu);
    EXPECT_EQ(tile.preview, VideoURL::file(tileFilm));
    EXPECT_EQ(tile.previewSecond, 120);
}

TEST(TileStateTest, AMenuVideoCountsOnlyWhileTheSampleNamesNoMediaURL) {
    // The server is asked only while the sample names no media URL and the TV is not active; a menu video does not
    // outlive a sample that names one.
    TileFacts facts;
    // The named media URL wins over the menu video: the badge still reads "Playing", but the menu
    // hint and the menu video's preview are gone.
    facts.sample = sampleOf(State::playing, foreign);
    facts.menuVideo = tileFilm;
    EXPECT_EQ(tileState(facts).badge.text, "Playing");
    EXPECT_EQ(tileState(facts).hint, std::nullopt);
    EXPECT_FALSE(tileState(facts).preview);
}

TEST(TileStateTest, PhotoRowsWinOverTheTransportAndTheResumeOffer) {
    struct Case {
        std::string situation;
        TileFacts facts;
        TileControlRow row;
    };
    // A photo queue by itself is not enough for the photo row. One more fact must tie it to this
    // TV: the slideshow runs here, a photo is on screen, or the served video belongs to the queue.
    auto slideshowHere = servedFacts(State::playing);
    slideshowHere.hasPhotoQueue = true;
    slideshowHere.slideshowHere = true;
    TileFacts photoShown;
    photoShown.sample = sampleOf(State::playing, "http://127.0.0.1:8200/photo/1");
    photoShown.hasPhotoQueue = true;
    photoShown.photo = true;
    auto queueVideo = servedFacts(State::paused);
    queueVideo.hasPhotoQueue = true;
    queueVideo.queueVideoServed = true;
    // A photo queue alone, while the TV plays something else, leaves the transport row.
    auto queueElsewhere = servedFacts(State::playing);
    queueElsewhere.hasPhotoQueue = true;
    // Both rows would fit an idle TV; the photos come first.
    TileFacts idleWithQueueAndOffer;
    idleWithQueueAndOffer.sample = sampleOf(State::idle);
    idleWithQueueAndOffer.hasPhotoQueue = true;
    idleWithQueueAndOffer.slideshowHere = true;
    idleWithQueueAndOffer.hasResumeOffer = true;
    TileFacts idleWithOffer;
    idleWithOffer.sample = sampleOf(State::idle);
    idleWithOffer.hasResumeOffer = true;
    // The offer stays on an unavailable TV, where it can still be forgotten though not played.
    auto unavailableWithOffer = idleWithOffer;
    unavailableWithOffer.sample = sampleOf(State::unavailable);
    // There is no sample at all here; the menu video counts as playing, so the offer gives way and
    // no row is shown.
    TileFacts menuWithOffer;
    menuWithOffer.menuVideo = tileFilm;
    menuWithOffer.hasResumeOffer = true;
    for (const auto& c : std::vector<Case>{
             {"this TV's slideshow while it plays", slideshowHere, TileControlRow::photos},
             {"a photo of this server on screen", photoShown, TileControlRow::photos},
             {"the queue's video", queueVideo, TileControlRow::photos},
             {"a queue but another video", queueElsewhere, TileControlRow::transport},
             {"idle with a slideshow and an offer", idleWithQueueAndOffer, TileControlRow::photos},
             {"idle with an offer", idleWithOffer, TileControlRow::resumeOffer},
             {"unavailable with an offer", unavailableWithOffer, TileControlRow::resumeOffer},
             {"a menu video and an offer", menuWithOffer, TileControlRow::none},
         }) {
        EXPECT_EQ(tileState(c.facts).controlRow, c.row) << c.situation;
    }
}

TEST(TileStateTest, MenusAndTheBottomBarFollowTheModel) {
    // Nothing but an idle sample: whatever depends on a name, a timer, a queue or the library must
    // be off by default.
    TileFacts facts;
    facts.sample = sampleOf(State::idle);
    auto tile = tileState(facts);
    EXPECT_FALSE(tile.offersOwnName);
    EXPECT_FALSE(tile.offersForget);
    EXPECT_FALSE(tile.libraryEnabled);
    EXPECT_FALSE(tile.showsSleepTimer);
    EXPECT_FALSE(tile.showsUpNext);
    EXPECT_TRUE(tile.headerEnabled);
    EXPECT_TRUE(tile.bottomBarEnabled);

    facts.customName = true;
    facts.missing = true;
    facts.hasSleepTimer = true;
    facts.hasUpNext = true;
    facts.busy = true;
    tile = tileState(facts);
    EXPECT_TRUE(tile.offersOwnName);
    EXPECT_TRUE(tile.offersForget);
    EXPECT_TRUE(tile.showsSleepTimer);
    EXPECT_TRUE(tile.showsUpNext);
    // Busy disables the header and the bottom bar, not the context menu.
    EXPECT_FALSE(tile.headerEnabled);
    EXPECT_FALSE(tile.bottomBarEnabled);
    // What a click would do does not depend on being busy; `headerEnabled` is what holds the click
    // back.
    EXPECT_TRUE(tile.headerChoosesFile);

    // "Library…" is off only with no video and no recent stream.
    for (const auto& [videos, streams, enabled] :
         std::vector<std::tuple<std::size_t, bool, bool>>{{0, false, false}, {3, false, true}, {0, true, true}}) {
        // One video or one recent stream is enough. The facts are still busy from above, which
        // does not turn the library off.
        facts.libraryVideoCount = videos;
        facts.hasRecentStreams = streams;
        EXPECT_EQ(tileState(facts).libraryEnabled, enabled) << videos << streams;
    }
    // An active TV has the sleep-timer control without a timer.
    EXPECT_TRUE(tileState(servedFacts(State::paused)).showsSleepTimer);
}

TEST(TileStateTest, TitlesAreShownAsTextWithInvalidBytesReplaced) {
    TileFacts facts;
    facts.sample = sampleOf(State::idle);
    // Byte E9 followed by the extension is not valid UTF-8. The path keeps its bytes, and only the
    // shown title gets the replacement character.
    facts.menuVideo = "/library/Caf\xE9.mkv";
    EXPECT_EQ(tileState(facts).title, "Caf\uFFFD");
}

using TileModelTest = test::ModelPlaybackTest;

TEST_F(TileModelTest, TheFactsComeFromTheModelAndItsRunningServer) {
    // Nothing has been sampled or played yet, so the facts are empty and the tile says it is
    // checking.
    auto facts = tileFacts(model, tv);
    EXPECT_FALSE(facts.sample);
    EXPECT_FALSE(facts.servedFile);
    EXPECT_EQ(tileState(facts).badge.text, "Checking status…");

    const auto first = video("Show S01E01.mkv");
    const auto second = video("Show S01E02.mkv");
    // The group's order decides the neighbours: the second episode has the first before it and
    // nothing after it.
    model.libraryGroups.set({LibraryGroup(harness.folder / "library", "library", {first, second})});
    run(model.playFile(second, tv));
    renderer.change([](auto& state) {
        state.position = 65;
        state.duration = 1300;
    });
    // The model learns of the renderer's change only through a sample, and facts taken earlier do
    // not follow it, so they are gathered again afterwards.
    sample();
    facts = tileFacts(model, tv);
    EXPECT_EQ(facts.servedFile, second);
    EXPECT_TRUE(facts.ours);
    EXPECT_EQ(facts.neighbours, (Neighbours{first, std::nullopt}));
    EXPECT_EQ(facts.libraryVideoCount, 2u);
    const auto tile = tileState(facts);
    EXPECT_EQ(tile.badge.text, "Playing");
    EXPECT_EQ(tile.title, "Show S01E02");
    EXPECT_EQ(tile.preview, VideoURL::file(second));
    // 65 s rounds down to the full minute.
    EXPECT_EQ(tile.previewSecond, 60);
    EXPECT_TRUE(tile.showsSlider);
    EXPECT_EQ(tile.duration, 1300);

    // The same TV turned to a video from elsewhere.
    renderer.change([](auto& state) { state.uri = foreign; });
    // Without this sample the model would still hold the served video, and the tile would keep its
    // title and slider.
    sample();
    const auto elsewhere = tileState(tileFacts(model, tv));
    EXPECT_EQ(elsewhere.controlRow, TileControlRow::transport);
    EXPECT_FALSE(elsewhere.preview);
    EXPECT_FALSE(elsewhere.title);
    EXPECT_FALSE(elsewhere.showsSlider);
}

TEST_F(TileModelTest, TheFactsNameTheModelsTablesForThisTV) {
    // The own name comes from the TV passed in, while the tables are looked up by its control URL,
    // which the renamed copy shares.
    auto renamed = tv;
    renamed.customName = "Bedroom";
    // This set goes by the TV's key, unlike the tables below, which go by the control URL.
    model.missingTelevisions.set({tv.key()});
    model.sleepTimers.set({{tv.controlURL, SleepTimer{SleepTimer::EndOfVideo{}}}});
    model.videoQueues.modify([&](UpNextQueues& queues) { queues.append({"/a.mkv"}, tv.controlURL); });
    model.resumeOffers.set({{tv.controlURL, ResumeOffer{VideoURL::file("/a.mkv"), 10}}});
    model.photoQueues.set({{tv.controlURL, PhotoQueue{{PhotoSelection::file("/a.jpg")}, 0}}});
    // The slideshow has a single configuration that names its device; it is here when that device
    // is this TV.
    model.slideshow.modify([&](SlideshowConfiguration& configuration) { configuration.device = tv.controlURL; });
    harness.streams->record("https://example.com/live.m3u8", "Live", harness.clock.wallNow());
    const auto facts = tileFacts(model, renamed);
    EXPECT_TRUE(facts.customName);
    EXPECT_TRUE(facts.missing);
    EXPECT_TRUE(facts.hasSleepTimer);
    EXPECT_TRUE(facts.hasUpNext);
    EXPECT_TRUE(facts.hasResumeOffer);
    EXPECT_TRUE(facts.hasPhotoQueue);
    EXPECT_TRUE(facts.slideshowHere);
    EXPECT_TRUE(facts.hasRecentStreams);
    EXPECT_TRUE(tileState(facts).libraryEnabled);
    // Another TV's tile sees none of it.
    auto other = tv;
    // The control URL and the udn both change, so that no lookup for the first TV can match this
    // one.
    other.controlURL = "http://127.0.0.9:7676/AVTransport";
    other.udn = "uuid:other";
    const auto others = tileFacts(model, other);
    // Recent streams are not in this list because they are recorded without a TV and so are shared
    // by the tiles.
    EXPECT_FALSE(others.hasUpNext || others.hasResumeOffer || others.hasPhotoQueue || others.slideshowHere
                 || others.missing || others.hasSleepTimer);
}

TEST_F(TileModelTest, EnteringATileMakesItsTVThePointedOne) {
    EXPECT_EQ(model.pointedDevice.get(), std::nullopt);
    // The pointed device is kept as a control URL, not as a copy of the TV, so it still fits after
    // a rename.
    enterTile(model, tv);
    EXPECT_EQ(model.pointedDevice.get(), tv.controlURL);
}

}  // namespace
}  // namespace vistagon
