#pragma once

#include <memory>

#include "Platform/AsyncExecutor.h"

namespace vistagon {

class PlaybackResumeStore;

/// Watches what the TVs play and saves resume positions in `history`; an actor on its own strand. For now it
/// monitors nothing: the monitoring sessions come with the playback sessions.
class PlaybackMonitor {
public:
    /// `interval`: seconds between two samples of a TV.
    PlaybackMonitor(asio::any_io_executor executor, std::shared_ptr<PlaybackResumeStore> history, double interval)
        : strand_(makeStrand(executor)), history_(std::move(history)), interval_(interval) {}
    PlaybackMonitor(const PlaybackMonitor&) = delete;
    PlaybackMonitor& operator=(const PlaybackMonitor&) = delete;

    const std::shared_ptr<PlaybackResumeStore>& history() const { return history_; }
    double interval() const { return interval_; }

    /// Takes a last sample of every monitored TV, so its position is saved, then ends every session. Runs on the
    /// monitor's strand and resumes the caller on its own executor.
    asio::awaitable<void> stopAll() { co_await runOn(strand_, stopAllOnStrand()); }

private:
    asio::awaitable<void> stopAllOnStrand() { co_return; }

    Strand strand_;
    std::shared_ptr<PlaybackResumeStore> history_;
    double interval_;
};

}  // namespace vistagon
