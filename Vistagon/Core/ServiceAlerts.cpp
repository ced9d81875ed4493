/*
 * Puts a fixed delay before an alert and gives the answer only to an owner that still exists.
 */
#include "Vistagon/Core/ServiceAlerts.h"

#include "Platform/Clock.h"

namespace vistagon {

boost::asio::awaitable<std::optional<ServiceAlertAnswer>>
showAfterASecond(Clock& clock, ServiceAlerts& alerts, ServiceAlert alert, std::weak_ptr<bool> owner) {
    try {
        co_await clock.sleep(std::chrono::seconds(1));
    } catch (const std::exception&) {
        // A cancelled wait goes on the same way.
    }
    // The locked pointer is a temporary, so waiting for an answer never keeps the owner's token
    // alive.
    if (!owner.lock())
        co_return std::nullopt;
    const auto answer = co_await alerts.show(std::move(alert));
    if (!owner.lock())
        co_return std::nullopt;
    co_return answer;
}

}  // namespace vistagon
