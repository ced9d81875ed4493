/*
 * Checks the rows shown for a queue of photos on a television, first as plain functions and then
 * against a model. photoProgress and photoControls compute the texts and buttons from the values
 * passed in, so a table of situations covers them. The model tests then change the interval, the
 * slideshow and the photo on screen, and read the result from the model's shared slideshow
 * configuration and its photo queues, which are keyed by the television's control URL.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vistagon/Core/Tiles/PhotoRows.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

using State = TelevisionPlaybackState;
using Main = PhotoMainButton;

TEST(PhotoRowsTest, TheProgressNamesTheItemOnScreen) {
    // The index counts from zero and the text from one: index 2 of 12 reads "3 / 12", and the
    // fraction is 3 / 12 = 0.25.
    const auto third = photoProgress(12, 2);
    EXPECT_EQ(third.text, "3 / 12");
    EXPECT_EQ(third.accessibilityLabel, "Photo 3 of 12");
    EXPECT_DOUBLE_EQ(third.fraction, 0.25);
    // An empty queue still divides by one.
    EXPECT_DOUBLE_EQ(photoProgress(0, 0).fraction, 1.0);
    // The text shows the real count of 0; only the division uses at least one.
    EXPECT_EQ(photoProgress(0, 0).text, "1 / 0");
}

TEST(PhotoRowsTest, ButtonsFollowTheQueueTheSlideshowAndTheBusyModel) {
    struct Case {
        std::string situation;
        PhotoRowInputs inputs;
        PhotoControls controls;
    };
    // Index 5 of 12 has neighbours on both sides, so every button is enabled here. Each situation
    // below is a copy with one thing changed, and some copy an earlier copy: runningBusy is also
    // busy, and pausedVideo still has the queue's video.
    const PhotoRowInputs middle{12, 5, false, false, State::playing, false};
    auto one = middle;
    one.count = 1;
    one.index = 0;
    auto first = middle;
    first.index = 0;
    auto last = middle;
    last.index = 11;
    auto busy = middle;
    busy.busy = true;
    auto runningBusy = busy;
    runningBusy.slideshowRunning = true;
    auto video = middle;
    video.playingQueueVideo = true;
    auto pausedVideo = video;
    pausedVideo.state = State::paused;
    auto busyVideo = video;
    busyVideo.busy = true;
    auto unavailable = middle;
    unavailable.state = State::unavailable;
    // interval, previous, main button, main enabled, next, stop
    const std::vector<Case> cases = {
        {"the sixth of twelve", middle, {true, true, Main::startSlideshow, true, true, true}},
        {"a single photo", one, {true, false, Main::startSlideshow, false, false, true}},
        {"the first photo", first, {true, false, Main::startSlideshow, true, true, true}},
        {"the last photo", last, {true, true, Main::startSlideshow, true, false, true}},
        {"busy without a slideshow", busy, {false, false, Main::startSlideshow, false, false, false}},
        {"busy while this TV's slideshow runs", runningBusy, {true, false, Main::pauseSlideshow, true, false, false}},
        {"the queue's video plays", video, {true, true, Main::pauseVideo, true, true, true}},
        {"the queue's video is paused", pausedVideo, {true, true, Main::resumeVideo, true, true, true}},
        {"busy on the queue's video", busyVideo, {false, false, Main::pauseVideo, false, false, false}},
        {"an unavailable TV", unavailable, {true, true, Main::startSlideshow, true, true, false}},
    };
    // Being busy disables the row except when this TV's slideshow runs: then the interval and the
    // pause button stay usable, so the slideshow can still be paused. An unavailable TV loses only
    // the stop button.
    for (const auto& c : cases)
        EXPECT_EQ(photoControls(c.inputs), c.controls) << c.situation;
}

TEST(PhotoRowsTest, TheIntervalsAreThreeToThirtySeconds) {
    EXPECT_EQ(slideshowIntervals, (std::array<std::int64_t, 4>{3, 5, 10, 30}));
    EXPECT_EQ(intervalText(10), "10 s");
}

using PhotoRowsModelTest = test::ModelPlaybackTest;

TEST_F(PhotoRowsModelTest, ANewModelOffersFiveSecondsAndTheChoiceIsSharedByEveryTV) {
    EXPECT_EQ(model.slideshow->seconds, 5);
    EXPECT_NE(std::find(slideshowIntervals.begin(), slideshowIntervals.end(), model.slideshow->seconds),
              slideshowIntervals.end());
    // The call takes no television, because the model holds one interval for them all. Choosing it
    // starts nothing: the device stays empty.
    chooseSlideshowInterval(model, 30);
    EXPECT_EQ(model.slideshow.get(), (SlideshowConfiguration{std::nullopt, 30}));
}

TEST_F(PhotoRowsModelTest, StartAndPauseSlideshowNameThisTVOrNone) {
    // The last argument tells whether the slideshow is running on this TV now. With false the
    // configuration names the TV by its control URL, and with true the device is cleared.
    toggleSlideshow(model, tv, false);
    EXPECT_EQ(model.slideshow->device, tv.controlURL);
    toggleSlideshow(model, tv, true);
    EXPECT_EQ(model.slideshow->device, std::nullopt);
}

TEST_F(PhotoRowsModelTest, NextPhotoDuringASlideshowShowsTheNextItemAndPausesTheSlideshow) {
    std::vector<PhotoSelection> items;
    for (const auto* name : {"a.jpg", "b.jpg", "c.jpg"})
        items.push_back(PhotoSelection::file(photo(name)));
    // The queue starts at index 0, so showing item 1 is one step forward, to b.jpg.
    model.photoQueues.set({{tv.controlURL, PhotoQueue{items, 0}}});
    // The configuration alone, without the loop that would show the photos in turn.
    model.slideshow.modify([&](SlideshowConfiguration& configuration) { configuration.device = tv.controlURL; });

    // The step has to report that it started before the checks below read the queue, the slideshow
    // and the renderer.
    EXPECT_EQ(run(showPhotoItem(model, 1, tv)), RunResult::started);
    EXPECT_EQ(model.photoQueues->at(tv.controlURL).index, 1);
    // Stepping by hand clears the slideshow's device, which is what pausing means here.
    EXPECT_EQ(model.slideshow->device, std::nullopt);
    // The address the renderer received must be one the model's own server knows as a photo, which
    // shows that the item reached the TV and not just the queue.
    EXPECT_TRUE(model.running.get()->server().isPhoto(renderer.state().uri));
    // A photo step counts no started video.
    EXPECT_EQ(harness.reports.of("started").back(), "started playing uncounted window");
    // The slideshow button reads Start slideshow again.
    EXPECT_EQ(photoControls({3, 1, false, false, State::playing, false}).main, Main::startSlideshow);
}

}  // namespace
}  // namespace vistagon
