#include "Vistagon/Core/Tiles/TileRefresh.h"

#include <chrono>
#include <exception>

#include "Vistagon/Core/TelevisionsModel.h"
#include "Vistagon/Core/Tiles/TileState.h"

namespace vistagon {

namespace {

using namespace std::chrono_literals;

bool refreshCancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

Clock::Duration tileRefreshDelay(const std::optional<TelevisionPlayback>& sample) {
    return sample && sample->state == TelevisionPlaybackState::unavailable ? Clock::Duration(10s) : Clock::Duration(2s);
}

asio::awaitable<void> refreshTile(TelevisionsModel& model, std::string deviceURL, Clock& clock) {
    for (;;) {
        const auto state = co_await asio::this_coro::cancellation_state;
        if (refreshCancelled(state))
            co_return;
        // Looked up at every turn, so that a new name or address of the TV is what the next refresh asks.
        const auto television = model.television(deviceURL);
        if (!television)
            co_return;
        co_await model.refreshPlayback(*television);
        // Cancelled while the TV answered: the model may be gone by now.
        const auto after = co_await asio::this_coro::cancellation_state;
        if (refreshCancelled(after))
            co_return;
        try {
            co_await clock.sleep(tileRefreshDelay(lastSample(model, deviceURL)));
        } catch (const std::exception&) {
            // A cancelled pause ends the loop at the check above.
        }
    }
}

TileRefreshLoops::TileRefreshLoops(TelevisionsModel& model, asio::any_io_executor main, Clock& clock)
    : model_(model), clock_(clock), tasks_(std::move(main)) {
    listed_ = model_.televisions.observe([this] { follow(); });
    follow();
}

void TileRefreshLoops::follow() {
    std::set<std::string> listed;
    for (const auto& television : model_.televisions.get())
        listed.insert(television.controlURL);
    for (const auto& device : devices_)
        if (!listed.contains(device))
            tasks_.cancel(device);
    for (const auto& device : listed)
        if (!devices_.contains(device))
            tasks_.start(device, refreshTile(model_, device, clock_));
    devices_ = std::move(listed);
}

}  // namespace vistagon
