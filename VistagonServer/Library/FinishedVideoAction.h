#pragma once

#include <optional>
#include <variant>

#include "VistagonServer/Library/NextVideo.h"
#include "VistagonServer/Library/SleepTimer.h"

namespace vistagon {

/// What a TV does after one of its videos played to the end.
struct FinishedVideoAction {
    struct Play {
        NextVideo next;
        bool operator==(const Play&) const = default;
    };
    /// The video was the current item of the TV's photo queue, which goes on.
    struct ContinueSlideshow {
        bool operator==(const ContinueSlideshow&) const = default;
    };
    /// The TV's end-of-video sleep timer ends playback here.
    struct StopForSleepTimer {
        bool operator==(const StopForSleepTimer&) const = default;
    };
    struct Nothing {
        bool operator==(const Nothing&) const = default;
    };

    std::variant<Play, ContinueSlideshow, StopForSleepTimer, Nothing> value;

    bool operator==(const FinishedVideoAction&) const = default;

    static FinishedVideoAction play(NextVideo next) { return {Play{std::move(next)}}; }
    static FinishedVideoAction continueSlideshow() { return {ContinueSlideshow{}}; }
    static FinishedVideoAction stopForSleepTimer() { return {StopForSleepTimer{}}; }
    static FinishedVideoAction nothing() { return {Nothing{}}; }

    /// The decision, first rule that holds: a slideshow goes on; an end-of-video sleep timer stops; without a
    /// next video nothing plays; else the next video plays. A timer at a moment plays no part here.
    static FinishedVideoAction after(bool slideshow, const std::optional<SleepTimer>& sleepTimer,
                                     const std::optional<NextVideo>& next);
};

}  // namespace vistagon
