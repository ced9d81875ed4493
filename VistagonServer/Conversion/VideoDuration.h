#pragma once

#include <filesystem>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"

namespace vistagon {

class ThreadPool;

/// How long a video plays, in seconds: the Matroska header's duration, else for "mp4", "m4v" and "mov" the movie
/// header's (read in process), else FFmpeg's probe, each held to `MediaTracks::credibleDuration` for the file's size.
/// Nothing when none of them knows. Never throws.
/// The header reads run on `blocking` (on the awaiting coroutine's thread without one); the probe runs on the
/// awaiting coroutine's executor, and cancelling it ends the probe.
boost::asio::awaitable<std::optional<double>> videoDuration(std::filesystem::path file, ThreadPool* blocking = nullptr,
                                                            Clock& clock = SystemClock::shared());

}  // namespace vistagon
