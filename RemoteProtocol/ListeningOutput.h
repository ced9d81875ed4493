#pragma once

#include <string_view>

#include "Platform/Clock.h"

namespace vistagon::remote {

/// Where a listening session plays its sound. Every member may be called from any thread and returns at once; the
/// session and its download share one object (held by `std::shared_ptr`).
class ListeningOutput {
public:
    virtual ~ListeningOutput() = default;

    /// Forgets every queued frame, stops playing and gets ready for a new stream.
    virtual void reset() = 0;
    /// Appends sound: whole frames of `ListeningFormat`. Called from the download's thread.
    virtual void enqueue(std::string_view frames) = 0;
    /// Moves the sound in time: afterwards the sound heard at any instant is the sound `seconds` further on
    /// (positive skips queued sound, negative delays it by silence).
    virtual void shift(double seconds) = 0;
    /// Plays the queue so that its first frame is heard at `instant` of the continuous clock.
    virtual void start(Clock::Instant instant) = 0;
    /// Queued sound not yet played, in seconds.
    virtual double bufferedSeconds() const = 0;
    /// True when the output stopped by itself after it was started, or lost its device.
    virtual bool stopped() const = 0;
    /// Whether the output can play now.
    virtual bool running() const = 0;
};

}  // namespace vistagon::remote
