/*
 * Checks the tile row that offers to play or resume a video on a TV: its wording, its help text
 * and which of its two buttons work. The first tests hand plain values to `resumeOfferRow`, so
 * they need neither a model nor a TV. The model tests use the form that takes the model and the
 * TV, then play an offer on the fake renderer and forget it, looking at the history afterwards.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vistagon/Core/Tiles/ResumeOfferRow.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

using State = TelevisionPlaybackState;

TEST(ResumeOfferRowTest, TheTextNamesTheTitleAndTheSavedTime) {
    struct Case {
        ResumeOffer offer;
        std::string text;
    };
    const auto show = VideoURL::file("/library/Show.S01E02.720p.mkv");
    // A saved time of 0 still reads "Resume"; a missing one gives "Play". Hours take at least two
    // digits and grow when needed: 360000 s / 3600 is 100:00:00. The lone byte E9 is not valid
    // UTF-8, so it becomes U+FFFD.
    for (const auto& c : std::vector<Case>{
             {{show, std::nullopt}, "Play Show S01E02"},
             {{show, 65}, "Resume Show S01E02 at 00:01:05"},
             {{show, 0}, "Resume Show S01E02 at 00:00:00"},
             {{show, 360000}, "Resume Show S01E02 at 100:00:00"},
             {{VideoURL::file("/library/Holiday Film.mp4"), std::nullopt}, "Play Holiday Film"},
             {{VideoURL::file("/library/Caf\xE9.mkv"), std::nullopt}, "Play Caf\uFFFD"},
         }) {
        // The second argument of `offerTitle` must not show up here, because a file offer takes
        // its title from the file name.
        const auto row = resumeOfferRow(c.offer, offerTitle(c.offer, "unused"), false, std::nullopt);
        EXPECT_EQ(row.text, c.text);
    }
    const auto link = ResumeOffer{VideoURL::link("https://example.com/news/index.m3u8"), std::nullopt};
    const auto row = resumeOfferRow(link, offerTitle(link, "The News"), false, std::nullopt);
    EXPECT_EQ(row.text, "Play The News");
    EXPECT_EQ(row.help, "https://example.com/news/index.m3u8");
    EXPECT_EQ(resumeOfferRow({show, 65}, "Show S01E02", false, std::nullopt).help, "/library/Show.S01E02.720p.mkv");
}

TEST(ResumeOfferRowTest, BusyDisablesBothButtonsAndUnavailableOnlyPlay) {
    const ResumeOffer offer{VideoURL::file("/library/Film.mkv"), 30};
    const auto sample = [](State state) { return TelevisionPlayback{state, {}, {}, {}, {}}; };
    struct Case {
        bool busy;
        std::optional<TelevisionPlayback> sample;
        bool play;
        bool forget;
    };
    // A TV without a sample counts as available. Forgetting needs nothing from the TV, so an
    // unavailable one still allows it.
    for (const auto& c : std::vector<Case>{
             {false, std::nullopt, true, true},
             {false, sample(State::idle), true, true},
             {true, sample(State::idle), false, false},
             {false, sample(State::unavailable), false, true},
             {true, sample(State::unavailable), false, false},
         }) {
        const auto row = resumeOfferRow(offer, "Film", c.busy, c.sample);
        EXPECT_EQ(row.playEnabled, c.play) << c.busy;
        EXPECT_EQ(row.forgetEnabled, c.forget) << c.busy;
    }
}

using ResumeOfferModelTest = test::ModelPlaybackTest;

TEST_F(ResumeOfferModelTest, ALinkShowsTheModelsStreamTitle) {
    const std::string link = "https://example.com/news/index.m3u8";
    // The title must be recorded under the same link before the row is built, or the row could not
    // find it.
    harness.streams->record(link, "Evening News", harness.clock.wallNow());
    const auto row = resumeOfferRow(ResumeOffer{VideoURL::link(link), 125}, model, tv);
    EXPECT_EQ(row.text, "Resume Evening News at 00:02:05");
    EXPECT_EQ(row.help, link);
    EXPECT_TRUE(row.playEnabled);
}

TEST_F(ResumeOfferModelTest, PlayResumesTheFileAndForgettingKeepsItsPosition) {
    const auto film = video("Film.mkv");
    harness.history->record(TelevisionPlayback{State::playing, std::nullopt, 600, 3600, {}}, VideoURL::file(film), 0);
    const ResumeOffer offer{VideoURL::file(film), 600};
    EXPECT_EQ(run(playOffer(model, offer, tv)), RunResult::started);
    EXPECT_EQ(playedFile(), film);
    EXPECT_EQ(renderer.state().position, 600);

    // The offer is put in by hand, so that there is one to forget whatever the play did to the
    // table.
    model.resumeOffers.set({{tv.controlURL, offer}});
    model.forgetLastVideo(tv);
    EXPECT_FALSE(model.resumeOffers->contains(tv.controlURL));
    // The offer and the saved position are kept apart: dropping the first leaves the 600 s in the
    // history.
    ASSERT_TRUE(harness.history->load(VideoURL::file(film)));
    EXPECT_EQ(harness.history->load(VideoURL::file(film))->seconds, 600);
}

}  // namespace
}  // namespace vistagon
