#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Vistagon/Core/CommandContext.h"
#include "VistagonServer/Media/TelevisionPlaybackState.h"

namespace vistagon {

class TelevisionsModel;
enum class RunResult;
struct Television;

/// The progress row of a photo queue: item `number` of `count` on screen.
struct PhotoProgress {
    std::int64_t number = 1;
    std::int64_t count = 0;
    /// The bar's fill, `number` over the count (at least 1).
    double fraction = 0;
    /// "3 / 12".
    std::string text;
    /// "Photo 3 of 12".
    std::string accessibilityLabel;
};

/// The progress of a queue of `count` items at `index` (0-based). Pure.
PhotoProgress photoProgress(std::size_t count, std::int64_t index);

/// What the photo control row is built from.
struct PhotoRowInputs {
    std::size_t count = 0;
    std::int64_t index = 0;
    /// The model's slideshow runs on this TV.
    bool slideshowRunning = false;
    /// The current item is a video that the TV plays or is paused on.
    bool playingQueueVideo = false;
    TelevisionPlaybackState state = TelevisionPlaybackState::unknown;
    bool busy = false;
};

/// The middle button of the photo row.
enum class PhotoMainButton { pauseVideo, resumeVideo, pauseSlideshow, startSlideshow };

/// The buttons of the photo control row, left to right, and whether each can be pressed.
struct PhotoControls {
    bool intervalEnabled = false;
    bool previousEnabled = false;
    PhotoMainButton main = PhotoMainButton::startSlideshow;
    bool mainEnabled = false;
    bool nextEnabled = false;
    bool stopEnabled = false;

    bool operator==(const PhotoControls&) const = default;
};

/// The row for these inputs. Pure.
PhotoControls photoControls(const PhotoRowInputs& inputs);

/// The interval menu's choices, in seconds per photo.
inline constexpr std::array<std::int64_t, 4> slideshowIntervals{3, 5, 10, 30};

/// The interval choice's words: "3 s".
std::string intervalText(std::int64_t seconds);

/// Start slideshow (the TV becomes the slideshow's) or Pause slideshow (the slideshow names no TV); the model starts
/// and pauses the slideshow as it sees the configuration change.
void toggleSlideshow(TelevisionsModel& model, const Television& television, bool slideshowRunning);

/// The interval menu's choice; shared by every TV's slideshow.
void chooseSlideshowInterval(TelevisionsModel& model, std::int64_t seconds);

/// Previous and Next photo: shows item `index` of the TV's photo queue as a start command that ends a running
/// slideshow and counts no started video. On the model's executor.
boost::asio::awaitable<RunResult> showPhotoItem(TelevisionsModel& model, std::int64_t index, Television television,
                                                CommandContext context = {});

}  // namespace vistagon
