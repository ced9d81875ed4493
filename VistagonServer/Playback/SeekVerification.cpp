/*
 * Moves a TV to a new position and trusts only what the TV then reports. The state read before the
 * seek supplies the media URL, duration and paused state that the refusals and every later sample
 * are judged against.
 */
#include "VistagonServer/Playback/SeekVerification.h"

#include <cstdlib>

#include "VistagonServer/Playback/PlaybackErrors.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

namespace {

using namespace std::chrono_literals;

constexpr int verifyingSamples = 6;
constexpr auto verifyingPause = 500ms;
constexpr std::int64_t tolerance = 10;

}  // namespace

asio::awaitable<std::int64_t> seekWithVerification(const Television& television, std::int64_t seconds, Clock& clock) {
    const auto before = co_await television.playback();
    if (!before.mediaURL
        || (before.state != TelevisionPlaybackState::playing && before.state != TelevisionPlaybackState::paused))
        throw SeekError::nothingToSeek();
    if (seconds < 0)
        throw SeekError::negativeTarget();
    // The end itself is refused: with a duration of 3600, 3599 passes and 3600 throws. An unknown
    // duration skips this check.
    if (before.durationSeconds && seconds >= *before.durationSeconds)
        throw SeekError::beyondEnd(*before.durationSeconds);
    co_await television.seek(seconds);
    for (int attempt = 0; attempt < verifyingSamples; ++attempt) {
        // Sleeping before each sample gives the TV time to move; six pauses add up to 3 s, besides
        // the requests.
        co_await clock.sleep(verifyingPause);
        const auto sample = co_await television.playback();
        if (sample.mediaURL != before.mediaURL)
            throw SeekError::playbackChanged();
        // For a target of 600, positions 590 to 610 confirm; a sample without a position uses up
        // an attempt.
        if (sample.positionSeconds && std::llabs(*sample.positionSeconds - seconds) <= tolerance) {
            // Some renderers start playing on a seek; a paused video stays paused.
            if (before.state == TelevisionPlaybackState::paused) {
                const auto after = co_await television.playback();
                if (after.state == TelevisionPlaybackState::playing)
                    co_await television.control(TelevisionControl::pause);
            }
            co_return *sample.positionSeconds;
        }
    }
    throw SeekError::didNotMove(seconds);
}

}  // namespace vistagon
