/*
 * Turns a photo queue's place and playback state into progress texts and button states, and passes
 * the row's presses on to the model. The two builders work only on their arguments and take a
 * 0-based index. The slideshow functions just edit the model's slideshow configuration, while
 * showPhotoItem runs a playback command through runPlayback.
 */
#include "Vistagon/Core/Tiles/PhotoRows.h"

#include <algorithm>

#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

PhotoProgress photoProgress(std::size_t count, std::int64_t index) {
    PhotoProgress progress;
    // Index 2 of 12 becomes number 3, which gives the fraction 0.25 and the text "3 / 12".
    progress.number = index + 1;
    progress.count = static_cast<std::int64_t>(count);
    // The divisor is at least 1, so an empty queue does not divide by zero.
    progress.fraction =
        static_cast<double>(progress.number) / static_cast<double>(std::max<std::int64_t>(progress.count, 1));
    progress.text = localized("{} / {}", progress.number, progress.count);
    progress.accessibilityLabel = localized("Photo {} of {}", progress.number, progress.count);
    return progress;
}

PhotoControls photoControls(const PhotoRowInputs& inputs) {
    const auto count = static_cast<std::int64_t>(inputs.count);
    // A running slideshow keeps its own controls while a command runs, so that it can always be changed or paused.
    const bool freeOrRunning = !inputs.busy || inputs.slideshowRunning;
    PhotoControls controls;
    controls.intervalEnabled = freeOrRunning;
    controls.previousEnabled = inputs.index != 0 && !inputs.busy;
    // A queue video takes the main button even while a slideshow runs. Its pause and resume then
    // wait for a running command, unlike the slideshow's own button.
    if (inputs.playingQueueVideo) {
        controls.main = inputs.state == TelevisionPlaybackState::paused ? PhotoMainButton::resumeVideo
                                                                        : PhotoMainButton::pauseVideo;
        controls.mainEnabled = !inputs.busy;
    } else {
        controls.main = inputs.slideshowRunning ? PhotoMainButton::pauseSlideshow : PhotoMainButton::startSlideshow;
        // A slideshow needs at least two items to have something to change to.
        controls.mainEnabled = freeOrRunning && count >= 2;
    }
    // With 12 items, index 10 still has a next one (11 < 12), but index 11 does not (12 < 12 is
    // false).
    controls.nextEnabled = !inputs.busy && inputs.index + 1 < count;
    // Stop depends on neither the index nor the slideshow, only on a free model and a TV not known
    // to be unavailable.
    controls.stopEnabled = !inputs.busy && inputs.state != TelevisionPlaybackState::unavailable;
    return controls;
}

std::string intervalText(std::int64_t seconds) { return localized("{} s", seconds); }

void toggleSlideshow(TelevisionsModel& model, const Television& television, bool slideshowRunning) {
    model.slideshow.modify([&](SlideshowConfiguration& configuration) {
        // The configuration names one device at most, so starting on this TV takes the slideshow
        // away from any other.
        configuration.device = slideshowRunning ? std::nullopt : std::optional(television.controlURL);
    });
}

void chooseSlideshowInterval(TelevisionsModel& model, std::int64_t seconds) {
    model.slideshow.modify([&](SlideshowConfiguration& configuration) { configuration.seconds = seconds; });
}

asio::awaitable<RunResult> showPhotoItem(TelevisionsModel& model, std::int64_t index, Television television,
                                         CommandContext context) {
    // The model is captured by reference and must outlive the command. The other values are copied
    // into the operation.
    TelevisionsModel::StartOperation show = [&model, index, television, context] {
        return model.showPhotoQueueItem(index, television, context);
    };
    TelevisionsModel::RunOptions options;
    options.keepingSlideshow = false;
    options.counted = false;
    co_return co_await model.runPlayback(options, context, std::move(show));
}

}  // namespace vistagon
