/*
 * Checks what the track picker offers for a video and which choice it hands back. Small builders
 * make tracks, DVD titles and a whole VideoTracks value, and picker() wraps one in a
 * TrackPickerState for a fixed episode path. The tests read item lists, notes and visibility
 * flags, then set public fields such as audio, subtitles, delay, scope and title as a person using
 * the picker would, and read choice() and appliedScope() again. In the longer tests both the state
 * and the expected TrackChoice are edited step by step, so the order of those edits matters.
 */
#include "Vistagon/Core/Library/TrackPickerState.h"

#include <gtest/gtest.h>

namespace vistagon {
namespace {

using Option = TrackPickerState::SubtitleOption;

// Passing std::nullopt gives a track without a language, which the picker lists as "Und". Fields
// not set here keep the defaults of MediaTrack.
MediaTrack audio(std::int64_t number, std::string codec, std::optional<std::string> language = "eng") {
    MediaTrack track;
    track.number = number;
    track.kind = MediaTrack::Kind::audio;
    track.codec = std::move(codec);
    track.language = std::move(language);
    return track;
}

// Built by audio() and then given another kind, so the two builders cannot drift apart in the
// fields they share.
MediaTrack subtitle(std::int64_t number, std::string codec, std::optional<std::string> language = "eng") {
    auto track = audio(number, std::move(codec), std::move(language));
    track.kind = MediaTrack::Kind::subtitle;
    return track;
}

DVDVideo::Title dvdTitle(std::int64_t number, double duration) {
    DVDVideo::Title title;
    title.number = number;
    title.duration = duration;
    return title;
}

// The header has to hold a value even when it is empty, because dvd() reaches through it to set
// the title being played.
VideoTracks tracksOf(std::vector<MediaTrack> audioTracks, std::vector<MediaTrack> subtitles = {}) {
    VideoTracks tracks;
    tracks.audio = std::move(audioTracks);
    tracks.subtitles = std::move(subtitles);
    tracks.header = MediaTracks{};
    return tracks;
}

// A copied DVD playing title 1 of three; title 1 is the longest.
VideoTracks dvd() {
    auto tracks = tracksOf({audio(128, "A_AC3"), audio(129, "A_AC3", "fra")}, {subtitle(32, "S_VOBSUB")});
    tracks.titles = {dvdTitle(1, 6311.5), dvdTitle(2, 300), dvdTitle(3, 6311.5)};
    // Copies the first title, so the list on the line above has to be filled before this.
    tracks.header->dvdTitle = tracks.titles[0];
    return tracks;
}

// The folder in this path, "Season 1", is the name the folder scope is expected to show. Both
// plans are the original ones, and DTS counts as unplayable unless a test passes true.
TrackPickerState picker(VideoTracks tracks, TrackSelection selection = {}, bool playsDTS = false) {
    return TrackPickerState("/videos/Show/Season 1/Show.S01E01.mkv", std::move(tracks), std::move(selection),
                            AudioPlan::original(), VideoPlan::original(), playsDTS);
}

TEST(TrackPickerStateTests, AFileWithOneAudioTrackAndNoSubtitlesOffersOnlyTheBasics) {
    const auto plain = picker(tracksOf({audio(1, "A_AAC")}));
    EXPECT_FALSE(plain.showsTitlePicker());
    EXPECT_FALSE(plain.showsAudioPicker());
    // With no text track and no subtitle file the list ends after its two fixed entries, without a
    // divider.
    EXPECT_EQ(plain.subtitleItems(), (std::vector<TrackPickerState::SubtitleItem>{{Option::automatic(), "Automatic"},
                                                                                  {Option::off(), "Off"}}));
    EXPECT_FALSE(plain.showsDelay());
    EXPECT_EQ(plain.imageSubtitleNote(), std::nullopt);
    EXPECT_EQ(plain.dvdSubtitleNote(), std::nullopt);
    EXPECT_TRUE(plain.showsScope());
    EXPECT_EQ(plain.scopeItems(),
              (std::vector<std::pair<TrackScope, std::string>>{
                  {TrackScope::file, "This video"}, {TrackScope::folder, "All videos in \u201CSeason 1\u201D"}}));
    EXPECT_EQ(plain.restartNote(), "The TV restarts the video at the same position.");
    // Nothing differs from what plays anyway, so the choice equals a default one.
    EXPECT_EQ(plain.choice(), TrackChoice{});
    EXPECT_EQ(plain.appliedScope(), TrackScope::file);

    // Without any audio track there is no number to select: audio is 0, and the choice must still
    // come out empty rather than hold a key for a track that does not exist.
    const auto silent = picker(tracksOf({}));
    EXPECT_FALSE(silent.showsAudioPicker());
    EXPECT_EQ(silent.audio, 0);
    EXPECT_EQ(silent.choice(), TrackChoice{});
}

TEST(TrackPickerStateTests, SubtitlesListTextTracksThenFilesAndNoteImageOnes) {
    auto external = subtitle(10000, "EXTERNAL/SRT", "rus");
    // The image track comes first in the input to show that it is skipped in the list, not merely
    // sorted to its end.
    const auto mixed = picker(tracksOf({audio(1, "A_AAC")}, {subtitle(3, "S_HDMV/PGS"), subtitle(4, "S_TEXT/UTF8"),
                                                             subtitle(5, "S_TEXT/ASS", "ger"), external}));
    // An entry with no option and an empty title is a divider. One stands before the text tracks
    // and one before the subtitle files, and a file is labelled "File" where a track shows its
    // format.
    EXPECT_EQ(mixed.subtitleItems(),
              (std::vector<TrackPickerState::SubtitleItem>{{Option::automatic(), "Automatic"},
                                                           {Option::off(), "Off"},
                                                           {std::nullopt, ""},
                                                           {Option::track(4), "Eng · SRT"},
                                                           {Option::track(5), "Ger · ASS"},
                                                           {std::nullopt, ""},
                                                           {Option::track(10000), "Rus · File"}}));
    EXPECT_TRUE(mixed.showsDelay());
    EXPECT_EQ(mixed.imageSubtitleNote(), "Image subtitles such as PGS can't be sent to the TV.");

    // An image track alone leaves the list at Automatic and Off and offers no delay, but the note
    // still appears.
    const auto imagesOnly = picker(tracksOf({audio(1, "A_AAC")}, {subtitle(3, "S_HDMV/PGS")}));
    EXPECT_EQ(imagesOnly.subtitleItems().size(), 2u);
    EXPECT_FALSE(imagesOnly.showsDelay());
    EXPECT_TRUE(imagesOnly.imageSubtitleNote());
}

TEST(TrackPickerStateTests, AudioTracksWarnOfWhatTheTelevisionCannotPlay) {
    // Track 3 has no language and a codec with a slash, of which only the last part is shown.
    // A_MLP is shown as its whole codec string.
    const auto tracks = tracksOf({audio(1, "A_AC3"), audio(2, "A_DTS"), audio(3, "A_DTS/LOSSLESS", std::nullopt),
                                  audio(4, "A_TRUEHD"), audio(5, "A_MLP")});
    using Items = std::vector<TrackPickerState::NumberedItem>;
    // When DTS cannot be played, both DTS forms carry the warning sign along with TrueHD and MLP.
    // Only AC3 is free of it.
    EXPECT_EQ(picker(tracks, {}, false).audioItems(), (Items{{1, "Eng · AC3"},
                                                             {2, "Eng · DTS \u26A0\uFE0E"},
                                                             {3, "Und · LOSSLESS \u26A0\uFE0E"},
                                                             {4, "Eng · TrueHD \u26A0\uFE0E"},
                                                             {5, "Eng · A_MLP \u26A0\uFE0E"}}));
    // Playing DTS lifts the warning from tracks 2 and 3 alone; TrueHD and MLP keep theirs.
    EXPECT_EQ(picker(tracks, {}, true).audioItems(), (Items{{1, "Eng · AC3"},
                                                            {2, "Eng · DTS"},
                                                            {3, "Und · LOSSLESS"},
                                                            {4, "Eng · TrueHD \u26A0\uFE0E"},
                                                            {5, "Eng · A_MLP \u26A0\uFE0E"}}));
}

TEST(TrackPickerStateTests, TheChoiceStoresOnlyWhatDiffersFromWhatPlaysAnyway) {
    const auto text = subtitle(4, "S_TEXT/UTF8");
    // The saved audio is the second track, since the first one would store nothing.
    const auto tracks = tracksOf({audio(1, "A_AC3"), audio(2, "A_DTS", "ger")}, {text});
    TrackSelection saved;
    saved.audio = tracks.audio[1];
    saved.subtitles = text;
    saved.scope = TrackScope::folder;
    saved.subtitleDelay = 0.25;
    auto state = picker(tracks, saved);
    // The picker opens on the saved selection: its tracks by number, its scope as given.
    EXPECT_EQ(state.audio, 2);
    EXPECT_EQ(state.subtitles, Option::track(4));
    EXPECT_EQ(state.scope, TrackScope::folder);
    // An untouched delay is applied as it was stored.
    TrackChoice expected;
    // A stored key carries the language and codec beside the number, so it says more about the
    // track than its number does.
    expected.audio = TrackKey(2, "ger", std::nullopt, "A_DTS");
    expected.subtitles = TrackKey(4, "eng", std::nullopt, "S_TEXT/UTF8");
    expected.subtitleDelay = 0.25;
    EXPECT_EQ(state.choice(), expected);
    EXPECT_EQ(state.appliedScope(), TrackScope::folder);

    // The first audio track and a delay of exactly 0 store nothing.
    state.audio = 1;
    state.delay = 0;
    expected.audio.reset();
    expected.subtitleDelay.reset();
    EXPECT_EQ(state.choice(), expected);

    // Subtitles off hide the stepper but keep a delay set before.
    state.stepDelay(3);
    state.subtitles = Option::off();
    EXPECT_FALSE(state.showsDelay());
    expected.subtitles = TrackChoice::Off{};
    // Three steps of half a second each, starting from 0, make 1.5.
    expected.subtitleDelay = 1.5;
    EXPECT_EQ(state.choice(), expected);

    // A subtitle track that is gone becomes automatic.
    state.subtitles = Option::track(99);
    // Only the subtitles change here. The delay of 1.5 stays in the expected choice.
    expected.subtitles = TrackChoice::Automatic{};
    EXPECT_EQ(state.choice(), expected);
}

TEST(TrackPickerStateTests, TheDelayStepsWithinAMinuteAndReadsInTheLocalesUnit) {
    TrackSelection saved;
    // Beyond the 60 seconds that stepping allows, to tell a stored value from a stepped one.
    saved.subtitleDelay = 75;
    auto state = picker(tracksOf({audio(1, "A_AAC")}, {subtitle(4, "S_TEXT/UTF8")}), saved);
    EXPECT_EQ(state.choice().subtitleDelay, 75) << "applied unchanged while untouched";
    // The first step limits the result: 75 plus 0.5 becomes 60. One step back gives 59.5, and a
    // thousand steps back would give -440.5, which becomes -60.
    state.stepDelay(1);
    EXPECT_EQ(state.delay, 60);
    state.stepDelay(-1);
    EXPECT_EQ(state.delay, 59.5);
    state.stepDelay(-1000);
    EXPECT_EQ(state.delay, -60);
    state.delay = 1.5;
    EXPECT_EQ(state.delayLabel("en_US"), "+1.5 sec");
    // The locale decides both the decimal mark and the abbreviation of the unit.
    EXPECT_EQ(state.delayLabel("de_DE"), "+1,5 Sek.");
    // Zero takes no plus sign but keeps its decimal place.
    state.delay = 0;
    EXPECT_EQ(state.delayLabel("en_US"), "0.0 sec");
}

TEST(TrackPickerStateTests, ADVDChoosesTitlesAndRemembersForTheTitleStreamOnly) {
    TrackSelection saved;
    // Folder scope is saved on purpose: for a DVD the picker must open with the file scope instead
    // and hide the scope choice.
    saved.scope = TrackScope::folder;
    auto state = picker(dvd(), saved);
    EXPECT_TRUE(state.isDVD());
    EXPECT_EQ(state.title, 1);
    EXPECT_EQ(state.scope, TrackScope::file);
    EXPECT_FALSE(state.showsScope());
    EXPECT_EQ(state.dvdSubtitleNote(), "DVD subtitles aren\u2019t sent to the TV yet.");
    // Durations are rounded to whole seconds: 6311.5 is 1 hour, 45 minutes and 11.5 seconds, shown
    // as 01:45:12.
    EXPECT_EQ(state.titleItems(),
              (std::vector<TrackPickerState::NumberedItem>{
                  {1, "Title 1 · 01:45:12"}, {2, "Title 2 · 00:05:00"}, {3, "Title 3 · 01:45:12"}}));
    // The main title, the first of the longest, is no choice to store.
    EXPECT_EQ(state.mainTitle(), 1);
    EXPECT_EQ(state.choice().title, std::nullopt);

    // Track 129 is not the first one, so it would be stored if the title stayed the same. Changing
    // the title below disables the audio picker and drops it from the choice.
    state.audio = 129;
    state.title = 3;
    EXPECT_TRUE(state.titleChanged());
    EXPECT_FALSE(state.audioEnabled());
    EXPECT_EQ(state.restartNote(), "The TV starts the title from its beginning.");
    TrackChoice expected;
    expected.title = 3;
    EXPECT_EQ(state.choice(), expected) << "no audio for another title";
    // Even a folder scope set directly on the state is applied as file for a DVD.
    state.scope = TrackScope::folder;
    EXPECT_EQ(state.appliedScope(), TrackScope::file);

    auto single = dvd();
    // One title leaves nothing to pick from.
    single.titles.resize(1);
    EXPECT_FALSE(picker(single).showsTitlePicker());
}

TEST(TrackPickerStateTests, NotesExplainTheVideoAndAudioPlans) {
    const auto tracks = tracksOf({audio(1, "A_DTS"), audio(2, "A_AC3")});
    const TrackPickerState state("/videos/Film.mkv", tracks, {}, AudioPlan::converted(tracks.audio[0]),
                                 VideoPlan::convertedTo(1920, 1080), false);
    // One line for each converted plan, video before audio.
    EXPECT_EQ(state.notes(), (std::vector<std::string>{
                                 "The TV can’t play 4K or HDR video, so Vistagon converts it to 1080p while streaming.",
                                 "The TV can’t play DTS, so Vistagon converts it to AC3 while streaming."}));
}

}  // namespace
}  // namespace vistagon
