/*
 * Runs the model's slideshow against a fake renderer and checks when photos change, what ends the
 * show and which sentence, if any, is left for the user. A test fills the TV's photo queue;
 * runShow then sets the slideshow, notes each new index with its time and drives the show until it
 * finishes. A callback on every turn lets a test step in midway, by replacing the queue or by
 * reporting a stopped TV. Times are read from the harness's manual clock, so gaps are exact and
 * need no real waiting.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "VistagonServer/Conversion/FFmpeg.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

class ModelSlideshowTest : public test::ModelPlaybackTest {
protected:
    // Replaces the whole map, so tv's queue is the only one and begins at index 0. Called during a
    // show, it plays the part of a replaced queue.
    void queue(std::vector<PhotoSelection> items) { model.photoQueues.set({{tv.controlURL, PhotoQueue{items, 0}}}); }

    std::vector<PhotoSelection> photos(int count) {
        std::vector<PhotoSelection> items;
        for (int index = 0; index < count; ++index)
            items.push_back(PhotoSelection::file(photo("p" + std::to_string(index) + ".jpg")));
        return items;
    }

    /// Runs the slideshow to its end, moving the clock whenever it waits; `during` is called on every turn.
    void runShow(std::function<void()> during = {}) {
        model.slideshow.set(configuration);
        // Observed only after the test has filled the queue, so the entry for item 0 comes from
        // the show's own write. photoQueues tells of equal writes too, so that write is heard
        // although the index was 0 already.
        const auto changes = model.photoQueues.observe([this] {
            const auto index = shown();
            // Repeated writes of one index count once, and the time kept is that of the first.
            if (shownAt.empty() || shownAt.back().first != index)
                shownAt.emplace_back(index, harness.clock.now());
        });
        harness.runCancellable(model.runSlideshow(configuration), [&] {
            if (during)
                during();
            // The callback never asks for a cancel, so the show has to end by itself.
            return false;
        });
    }

    // Gives -1 when the TV has no queue, which no real index can be.
    std::int64_t shown() const {
        const auto found = model.photoQueues->find(tv.controlURL);
        return found == model.photoQueues->end() ? -1 : found->second.index;
    }

    std::vector<std::int64_t> shownIndexes() const {
        std::vector<std::int64_t> indexes;
        for (const auto& [index, at] : shownAt)
            indexes.push_back(index);
        return indexes;
    }

    std::size_t plays() const {
        const auto actions = renderer.actions();
        return static_cast<std::size_t>(std::count(actions.begin(), actions.end(), "Play"));
    }

    /// Each item shown, with the moment it was.
    std::vector<std::pair<std::int64_t, Clock::Instant>> shownAt;
    SlideshowConfiguration configuration{tv.controlURL, 5};
};

TEST_F(ModelSlideshowTest, OneItemClearsTheDeviceAtOnce) {
    queue(photos(1));
    model.slideshow.set(configuration);
    // Only the device is cleared, and that is what ends a show. The interval of 5 seconds stays in
    // the setting.
    run(model.startSlideshow(tv, configuration));
    EXPECT_EQ(model.slideshow->device, std::nullopt);
    EXPECT_EQ(model.slideshow->seconds, 5);
    EXPECT_TRUE(renderer.actions().empty());
}

TEST_F(ModelSlideshowTest, PhotosChangeEveryIntervalAndTheLastEndsTheShowSilently) {
    queue(photos(3));
    runShow();
    ASSERT_EQ(shownIndexes(), (std::vector<std::int64_t>{0, 1, 2}));
    for (std::size_t item = 1; item < shownAt.size(); ++item) {
        const auto gap = shownAt[item].second - shownAt[item - 1].second;
        // A photo may stay up to two seconds longer than the configured 5, but must not be cut
        // short.
        EXPECT_GE(gap, 5s);
        EXPECT_LT(gap, 7s);
    }
    EXPECT_EQ(model.slideshow->device, std::nullopt);
    EXPECT_EQ(model.error.get(), std::nullopt);
}

TEST_F(ModelSlideshowTest, WithoutFFmpegTheStatusSaysSoAndTheShowRuns) {
    // Nothing is created at this path, so FFmpeg is not found while `hidden` exists. It therefore
    // has to live until the show is over.
    const FFmpeg::ScopedLocation hidden(harness.folder / "no-ffmpeg");
    queue(photos(2));
    std::vector<std::optional<std::string>> statuses;
    // The statuses are collected as they come, because the sentence may be gone again by the end
    // of the show.
    const auto watching = model.playbackStatus.observe([&] { statuses.push_back(model.playbackStatus.get()); });
    runShow();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(),
              "FFmpeg not found, so photos change one at a time and the TV may show its loader between them.");
    EXPECT_EQ(shownIndexes(), (std::vector<std::int64_t>{0, 1}));
}

TEST_F(ModelSlideshowTest, AReplacedQueueEndsTheShowSilently) {
    queue(photos(3));
    bool replaced = false;
    runShow([&] {
        // Waits for the first Play, so that a running show is hit. The flag keeps later turns from
        // replacing the queue again.
        if (!replaced && plays() == 1) {
            replaced = true;
            queue(photos(2));
        }
    });
    EXPECT_TRUE(replaced);
    EXPECT_EQ(plays(), 1u);
    EXPECT_EQ(model.slideshow->device, std::nullopt);
    EXPECT_EQ(model.playbackStatus.get(), std::nullopt);
    EXPECT_EQ(model.error.get(), std::nullopt);
}

TEST_F(ModelSlideshowTest, AVideoItemStoppedForLongEndsTheShowWithItsSentence) {
    auto items = photos(1);
    items.push_back(PhotoSelection::video(video("clip.mp4")));
    queue(items);
    std::optional<Clock::Instant> stoppedAt;
    runShow([&] {
        // The first Play belongs to the photo and the second to the video. Waiting for busy to
        // clear makes the stop arrive after the video's start is complete.
        if (!stoppedAt && plays() == 2 && !model.busy.get()) {
            stoppedAt = harness.clock.now();
            model.playbackByDevice.set(
                {{tv.controlURL,
                  {TelevisionPlaybackState::stopped, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}});
        }
    });
    ASSERT_TRUE(stoppedAt);
    // One stopped report does not end the show at once: more than 20 seconds pass on the clock
    // first.
    EXPECT_GT(harness.clock.now() - *stoppedAt, 20s);
    EXPECT_EQ(model.playbackStatus.get(), "Slideshow paused because playback changed on the TV.");
    EXPECT_EQ(model.slideshow->device, std::nullopt);
}

}  // namespace
}  // namespace vistagon
