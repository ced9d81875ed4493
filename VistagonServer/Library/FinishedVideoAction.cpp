/*
 * Early returns set the ranking: a slideshow outranks even an end-of-video timer, and `next` is
 * dereferenced only once it is known to hold a video.
 */
#include "VistagonServer/Library/FinishedVideoAction.h"

namespace vistagon {

FinishedVideoAction FinishedVideoAction::after(bool slideshow, const std::optional<SleepTimer>& sleepTimer,
                                               const std::optional<NextVideo>& next) {
    if (slideshow)
        return continueSlideshow();
    if (sleepTimer && *sleepTimer == SleepTimer::endOfVideo())
        return stopForSleepTimer();
    if (!next)
        return nothing();
    return play(*next);
}

}  // namespace vistagon
