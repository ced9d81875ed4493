/*
 * Checks how playing a library video on a TV runs from start to finish, against a renderer in
 * memory and a manual clock, so that waits can be asserted as exact times. The tests enter at
 * three depths: the whole play by video number, only the start with its confirmation polls, and
 * only the resume after a start whose result is given. They judge the outcome by the returned
 * result, the actions the renderer recorded, the saved position and whether a monitoring session
 * exists.
 */
#include "VistagonServer/Playback/PlayOnTelevision.h"

#include <gtest/gtest.h>

#include "VistagonServer/Playback/PlaybackErrors.h"
#include "VistagonServer/Television/TelevisionError.h"
#include "tests/VistagonServer/Playback/PlaybackFixture.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using test::FakeRenderer;

// GoogleTest builds a new object for each test, so the history, the clock and the renderer's
// request log start fresh every time.
class PlayOnTelevisionTest : public testing::Test, public test::PlaybackFixture {
protected:
    // Exceptions thrown by the play come out of here, which the refusal tests below rely on.
    PlaybackResult play(std::int64_t id, bool fromStart = false, bool restart = false) {
        return run(playVideo(context, id, renderer.television(), fromStart, restart));
    }
    // Numbers follow the library's order from 1: A is 1, B is 2, "C & D" is 3.
    std::string url(std::int64_t id) const { return server.url() + "/video/" + std::to_string(id); }
    std::size_t seeks() const {
        const auto actions = renderer.actions();
        return static_cast<std::size_t>(std::count(actions.begin(), actions.end(), "Seek"));
    }
};

// The whole road: the old media stopped, the new one set with its metadata and played, confirmed, moved to the
// saved position and verified, then monitored.
TEST_F(PlayOnTelevisionTest, PlaysInOrderAndResumesTheSavedPosition) {
    save("B.mkv", 600);
    renderer.change([](auto& state) {
        state.transport = "PLAYING";
        state.uri = "http://elsewhere.invalid/other.mp4";
        // Landing at 595 is close enough to 600, and the result names the saved 600, not the place
        // reached.
        state.seekLands = [](std::int64_t target) { return target - 5; };
    });
    const auto start = clock.now();
    const auto result = play(2);
    EXPECT_EQ(result, PlaybackResult::resumed(600)) << describe(result);
    EXPECT_EQ(renderer.actions(), (std::vector<std::string>{"Stop", "SetAVTransportURI", "Play", "Seek"}));
    EXPECT_EQ(renderer.state().uri, url(2));
    EXPECT_GE(clock.now() - start, 1500ms + 750ms);
    EXPECT_TRUE(run(monitor->isMonitoring(renderer.television().controlURL)));
}

// Each poll costs 1.5 s and takes one pending state; once those run out the renderer reports the
// PLAYING that Play set. Two pending states thus confirm on the third poll, 3 × 1.5 = 4.5 s, while
// eight use up all polls, 8 × 1.5 = 12 s, and a ninth is never made.
TEST_F(PlayOnTelevisionTest, ConfirmationWaitsUpToEightPollsAndTheStateMustBeExactlyPlaying) {
    struct Case {
        const char* name;
        std::deque<std::string> pending;
        PlaybackResult result;
        Clock::Duration elapsed;
    };
    const std::deque<std::string> eightTimes(8, "TRANSITIONING");
    const std::deque<std::string> lowerCase(8, "playing");
    const Case cases[] = {
        {"at once", {}, PlaybackResult::playing(), 1500ms},
        {"third poll", {"TRANSITIONING", "TRANSITIONING"}, PlaybackResult::playing(), 4500ms},
        {"never", eightTimes, PlaybackResult::awaitingPlayback(), 12s},
        {"letter case counts", lowerCase, PlaybackResult::awaitingPlayback(), 12s},
    };
    for (const auto& c : cases) {
        renderer.change([&](auto& state) { state.pending = c.pending; });
        const auto start = clock.now();
        const auto result = run(startOnRenderer(context, url(1), "<item/>", renderer.television()));
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(clock.now() - start, c.elapsed) << c.name;
    }
}

// Every way a resume can end, with the minimum position the monitor gets.
TEST_F(PlayOnTelevisionTest, ResumeOutcomes) {
    struct Case {
        const char* name;
        std::function<void(FakeRenderer::State&)> setUp;
        // What the start reported, handed to the resume as its input.
        PlaybackResult start;
        PlaybackResult result;
        // 600 after a failed resume keeps the monitor from overwriting the saved progress with the
        // early positions of a video that began at 0; 0 lifts that guard.
        std::int64_t minimum;
        // Whether a Seek was sent at all; a refused one counts.
        bool seeks;
    };
    const auto lands = [](std::int64_t offset) {
        return [offset](FakeRenderer::State& state) {
            state.seekLands = [offset](std::int64_t target) { return target + offset; };
        };
    };
    // The tolerance is inclusive and works both ways: landing at 610 passes, 589 does not. With
    // other media on the TV, or playback unconfirmed, no Seek goes out.
    const Case cases[] = {
        {"within 10 s", lands(-5), PlaybackResult::playing(), PlaybackResult::resumed(600), 0, true},
        {"exactly 10 s off", lands(10), PlaybackResult::playing(), PlaybackResult::resumed(600), 0, true},
        {"11 s off", lands(-11), PlaybackResult::playing(),
         PlaybackResult::resumeUnavailable(600, "The television did not complete Resume position verification."), 600,
         true},
        {"other media", [](auto& state) { state.reportedURI = "http://elsewhere.invalid/x.mp4"; },
         PlaybackResult::playing(), PlaybackResult::resumeUnavailable(600, "The television did not complete Resume."),
         600, false},
        {"not confirmed", [](auto&) {}, PlaybackResult::awaitingPlayback(),
         PlaybackResult::resumeUnavailable(600, "The TV has not confirmed playback yet."), 600, false},
        {"seek refused", [](auto& state) { state.failing = {"Seek"}; }, PlaybackResult::playing(),
         PlaybackResult::resumeUnavailable(600, "The television did not complete Seek."), 600, true},
    };
    for (const auto& c : cases) {
        // A fresh renderer per case, because the action log and the shaped answers would otherwise
        // carry over into the next one.
        FakeRenderer tv;
        tv.change([&](auto& state) {
            state.transport = "PLAYING";
            state.uri = url(1);
            // Runs last so that a case can override the playing state set above.
            c.setUp(state);
        });
        ResumePosition saved;
        saved.seconds = 600;
        const auto outcome = run(resumeAfterStart(context, saved, c.start, url(1), tv.television()));
        EXPECT_EQ(outcome.result, c.result) << c.name << ": " << describe(outcome.result);
        EXPECT_EQ(outcome.minimumPosition, c.minimum) << c.name;
        const auto actions = tv.actions();
        EXPECT_EQ(std::count(actions.begin(), actions.end(), "Seek") > 0, c.seeks) << c.name;
    }
}

// The restart has to come first, since the plain play from the start deletes the record that the
// first half checks.
TEST_F(PlayOnTelevisionTest, FromStartRemovesTheSavedPositionUnlessItIsARestart) {
    save("A.mkv", 600);
    EXPECT_EQ(play(1, true, true), PlaybackResult::playing());
    EXPECT_EQ(seeks(), 0u);
    EXPECT_TRUE(history->resumePosition(VideoURL::file(video("A.mkv"))));
    EXPECT_EQ(play(1, true, false), PlaybackResult::playing());
    EXPECT_FALSE(history->resumePosition(VideoURL::file(video("A.mkv"))));
}

TEST_F(PlayOnTelevisionTest, NumbersThatNameNoVideoFailBeforeAnythingIsSent) {
    // The library holds numbers 1 to 3, so 4 is the first one past its end.
    for (const std::int64_t id : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{4}, std::int64_t{1} << 24}) {
        try {
            play(id);
            ADD_FAILURE() << id;
        } catch (const PlaybackFileError& error) {
            EXPECT_EQ(error.kind(), PlaybackFileError::Kind::noSuchFile) << id;
        }
    }
    // This count includes the Get polls, so not even a state query went out.
    EXPECT_EQ(renderer.requestCount(), 0u);
    // A video registered outside the library gets a number that plays the same way.
    const auto dropped = server.dropped().registerVideo(*Movie::make(video("C & D.mkv")));
    EXPECT_EQ(play(dropped), PlaybackResult::playing());
    EXPECT_EQ(renderer.state().uri, url(dropped));
}

// The title is escaped inside the item, and the whole document once more as the argument.
TEST_F(PlayOnTelevisionTest, MetadataTravelsEscapedTwice) {
    play(3);
    // Kept in a local because requests() returns a copy, and the iterators below must come from
    // one and the same vector.
    const auto requests = renderer.requests();
    const auto set = std::find_if(requests.begin(), requests.end(), [](const SOAPRequest& request) {
        return FakeRenderer::actionOf(request) == "SetAVTransportURI";
    });
    ASSERT_NE(set, requests.end());
    EXPECT_NE(set->body.find("<CurrentURI>" + url(3) + "</CurrentURI>"), std::string::npos);
    EXPECT_NE(set->body.find("<CurrentURIMetaData>&lt;DIDL-Lite xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/"
                             "DIDL-Lite/&quot;"),
              std::string::npos);
    // The & of the title becomes &amp; inside the item and &amp;amp; in the argument, while the
    // item's own tags are escaped only once, < to &lt;.
    EXPECT_NE(set->body.find("&lt;item id=&quot;3&quot; parentID=&quot;0&quot; restricted=&quot;1&quot;&gt;"
                             "&lt;dc:title&gt;C &amp;amp; D&lt;/dc:title&gt;"),
              std::string::npos)
        << set->body;
}

TEST_F(PlayOnTelevisionTest, RefusedPlayIsThrownAndNothingIsMonitored) {
    // Stop and SetAVTransportURI still succeed, so the failure comes after the TV has already been
    // given the new media.
    renderer.change([](auto& state) { state.failing = {"Play"}; });
    EXPECT_THROW(play(1), TelevisionError);
    EXPECT_FALSE(run(monitor->isMonitoring(renderer.television().controlURL)));
}

}  // namespace
}  // namespace vistagon
