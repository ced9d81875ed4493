#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"

namespace vistagon {

struct Television;

/// Seeks a TV that plays or pauses a video to `seconds` and returns the position it reported within 10 s of the
/// target (up to 6 samples 0.5 s apart on `clock`); a paused video is paused again if the seek set it playing.
/// Throws `SeekError` for a refusal (nothing to seek in, a negative target, a target at or after the end, media
/// that changed, a TV that did not move) and the TV's request errors unchanged. Runs on the caller's executor;
/// cancelling it throws `operation_aborted`. Nothing is undone when the seek cannot be confirmed.
asio::awaitable<std::int64_t> seekWithVerification(const Television& television, std::int64_t seconds,
                                                   Clock& clock = SystemClock::shared());

}  // namespace vistagon
