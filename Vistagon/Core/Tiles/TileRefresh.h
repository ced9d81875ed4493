#pragma once

#include <optional>
#include <set>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"
#include "Platform/NamedTasks.h"
#include "Vistagon/Core/Subscription.h"

namespace vistagon {

class TelevisionsModel;
struct TelevisionPlayback;

/// The pause after a tile's refresh: 10 s while the TV's sample says unavailable, else 2 s (also without a sample).
Clock::Duration tileRefreshDelay(const std::optional<TelevisionPlayback>& sample);

/// A tile's refresh loop for the TV with `deviceURL`: samples it, waits `tileRefreshDelay` after the sample, and
/// again, one refresh at a time. Ends when cancelled or when the model no longer lists the TV. Runs on the model's
/// executor; the model and the clock must outlive it.
boost::asio::awaitable<void> refreshTile(TelevisionsModel& model, std::string deviceURL, Clock& clock);

/// One refresh loop per listed TV, keyed by device URL, for as long as the object lives: a TV that joins the list
/// gets a loop, a TV that leaves it (or moves to another device URL) has its loop cancelled. Runs while the window
/// is hidden too, since Now Playing and the tray live on these samples. Use on the model's executor.
class TileRefreshLoops {
public:
    TileRefreshLoops(TelevisionsModel& model, boost::asio::any_io_executor main, Clock& clock);
    TileRefreshLoops(const TileRefreshLoops&) = delete;
    TileRefreshLoops& operator=(const TileRefreshLoops&) = delete;

    bool isRefreshing(const std::string& deviceURL) const { return tasks_.isRunning(deviceURL); }

private:
    void follow();

    TelevisionsModel& model_;
    Clock& clock_;
    NamedTasks tasks_;
    std::set<std::string> devices_;
    // Last, so that it goes first.
    Subscription listed_;
};

}  // namespace vistagon
