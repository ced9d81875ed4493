#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vistagon/Core/Tiles/PositionSlider.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

TEST(PositionSliderTest, TimesTakeTheFormOfTheDuration) {
    struct Case {
        std::int64_t seconds;
        std::int64_t duration;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{
             {3599, 3599, "59:59"},
             {3600, 3600, "1:00:00"},
             {5, 7200, "0:00:05"},
             {300, 7200, "0:05:00"},
             {0, 100, "0:00"},
             {-5, 100, "0:00"},
             {-5, 7200, "0:00:00"},
             // Minutes are not wrapped below an hour's duration.
             {4000, 100, "66:40"},
             {360000, 360000, "100:00:00"},
         }) {
        EXPECT_EQ(timeText(c.seconds, c.duration), c.text) << c.seconds << " of " << c.duration;
    }
}

TEST(PositionSliderTest, TheSliderShowsTheDragValueThenThePendingTargetThenThePosition) {
    EXPECT_EQ(displayedPosition(42.5, 80, 10, 100), 42.5);
    EXPECT_EQ(displayedPosition(std::nullopt, 80, 10, 100), 80);
    EXPECT_EQ(displayedPosition(std::nullopt, std::nullopt, 10, 100), 10);
    // A position past the duration shows the duration; a negative one 0.
    EXPECT_EQ(displayedPosition(std::nullopt, std::nullopt, 130, 100), 100);
    EXPECT_EQ(displayedPosition(std::nullopt, std::nullopt, -3, 100), 0);
}

TEST(PositionSliderTest, TheRightHandTextShowsTheDurationOrWhatRemains) {
    auto texts = sliderTexts(30.9, 100, false);
    EXPECT_EQ(texts.position, "0:30");
    EXPECT_EQ(texts.right, "1:40");
    EXPECT_EQ(texts.accessibilityValue, "0:30 of 1:40");
    EXPECT_EQ(texts.durationHelp, "Show remaining time");

    texts = sliderTexts(30.9, 100, true);
    EXPECT_EQ(texts.right, "\u22121:10");
    // The accessibility value names the duration whichever the text shows.
    EXPECT_EQ(texts.accessibilityValue, "0:30 of 1:40");
    EXPECT_EQ(texts.durationHelp, "Show duration");

    // Past the end: minus zero, never a negative time.
    EXPECT_EQ(sliderTexts(130, 100, true).right, "\u22120:00");
    EXPECT_EQ(sliderTexts(4000, 3600, true).right, "\u22120:00:00");
}

TEST(PositionSliderTest, AReleaseSeeksToTheDragValueAndAtMostASecondBeforeTheEnd) {
    EXPECT_EQ(releaseTarget(100, 100), 99);
    EXPECT_EQ(releaseTarget(42.9, 100), 42);
    EXPECT_EQ(releaseTarget(0, 100), 0);
    EXPECT_EQ(releaseTarget(std::nullopt, 100), std::nullopt);
    // No length, nothing to seek in: never a seek to −1.
    EXPECT_EQ(releaseTarget(0, 0), std::nullopt);
}

TEST(PositionSliderTest, HoverFractionsAreClampedAndTheRawXServesANarrowSlider) {
    struct Case {
        double x;
        double width;
        double fraction;
    };
    for (const auto& c : std::vector<Case>{{150, 300, 0.5},
                                           {-20, 300, 0},
                                           {400, 300, 1},
                                           {0.25, 1, 0.25},
                                           {0.25, 0, 0.25},
                                           {5, 0.5, 1},
                                           {-1, 1, 0}}) {
        EXPECT_DOUBLE_EQ(hoverFraction(c.x, c.width), c.fraction) << c.x << " of " << c.width;
    }
}

TEST(PositionSliderTest, TheBubbleShowsTheDragValueOverTheHoverTimeAndNothingWhileDisabled) {
    EXPECT_EQ(bubbleTime(true, 40, 10), 40);
    EXPECT_EQ(bubbleTime(true, std::nullopt, 10), 10);
    EXPECT_EQ(bubbleTime(true, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(bubbleTime(false, 40, 10), std::nullopt);
}

TEST(PositionSliderTest, TheBubbleStaysNearTheSliderAndAboveIt) {
    struct Case {
        std::int64_t duration;
        bool preview;
        double time;
        double width;
        BubbleOffset offset;
    };
    for (const auto& c : std::vector<Case>{
             // Centred on the time's place: half of 300 less half of 168.
             {100, true, 50, 300, {66, -126}},
             // At most 40 points before the start and 128 points short of the end.
             {100, true, 0, 300, {-40, -126}},
             {100, true, 100, 300, {172, -126}},
             {100, false, 100, 300, {172, -34}},
             // A slider narrower than 88 points: the end's limit wins.
             {100, true, 0, 60, {-68, -126}},
             // A duration below 1 counts as 1.
             {0, false, 0.5, 300, {66, -34}},
         }) {
        EXPECT_EQ(hoverBubbleOffset(c.duration, c.preview, c.time, c.width), c.offset)
            << c.time << " of " << c.duration << " on " << c.width;
    }
}

class PositionSliderModelTest : public test::ModelPlaybackTest {
protected:
    /// The TV plays this computer's video at 20 s of 100 s.
    void playing() {
        run(model.playFile(video("Film.mkv"), tv));
        renderer.change([](auto& state) {
            state.position = 20;
            state.duration = 100;
        });
        sample();
    }

    std::vector<std::int64_t> seekPositions() const {
        std::vector<std::int64_t> positions;
        for (const auto& request : renderer.requests())
            if (test::FakeRenderer::actionOf(request) == "Seek") {
                const auto at = request.body.find("<Target>") + 8;
                positions.push_back(*PlaybackTime::parse(request.body.substr(at, request.body.find('<', at) - at)));
            }
        return positions;
    }
};

TEST_F(PositionSliderModelTest, TheReleasedValueStaysUntilTheSeekReturns) {
    playing();
    PositionSliderState state;
    state.scrubbing[tv.controlURL] = 100;
    // What the slider shows at the moment the seek gives the model free again, before it returns.
    std::vector<double> shownWhenFree;
    const auto subscription = model.busy.observe([&] {
        if (!model.busy.get())
            shownWhenFree.push_back(displayedPosition(state, model, tv.controlURL, 20, 100));
    });
    run(releaseSlider(model, state, tv, 100));
    EXPECT_EQ(seekPositions(), (std::vector<std::int64_t>{99}));
    EXPECT_EQ(shownWhenFree, (std::vector<double>{100}));
    // Afterwards the estimate again.
    EXPECT_FALSE(state.scrubbingValue(tv.controlURL));
    EXPECT_EQ(displayedPosition(state, model, tv.controlURL, 99, 100), 99);

    // A release without a drag value seeks nothing.
    run(releaseSlider(model, state, tv, 100));
    EXPECT_EQ(seekPositions().size(), 1u);
}

TEST_F(PositionSliderModelTest, APendingSkipShowsOnTheSlider) {
    playing();
    const PositionSliderState state;
    harness.start(model.skip(tv, adjustSkipSeconds));
    harness.settle();
    EXPECT_EQ(displayedPosition(state, model, tv.controlURL, 20, 100), 50);
    harness.start(model.skip(tv, -adjustSkipSeconds));
    harness.settle();
    EXPECT_EQ(displayedPosition(state, model, tv.controlURL, 20, 100), 20);
    // The burst ends in one seek, and the slider shows the estimate again.
    run(model.skip(tv, 0));
    EXPECT_EQ(seekPositions(), (std::vector<std::int64_t>{20}));
    EXPECT_FALSE(model.seekTargets->contains(tv.controlURL));
}

}  // namespace
}  // namespace vistagon
