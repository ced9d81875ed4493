#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace vistagon {

/// One alert of the services (crash reports, usage statistics, feedback, updates), with every text already chosen:
/// the view shows it as it is, as plain text.
struct ServiceAlert {
    std::string message;
    std::string informative;
    /// In order; the first is the default button unless `returnButton` names another.
    std::vector<std::string> buttons;
    /// The button that Return presses.
    std::size_t returnButton = 0;
    /// The title of a check box under the texts ("Remember my choice"); none without.
    std::optional<std::string> suppression;
    /// A long text shown in a scrolling, read-only, monospaced box (the log a feedback mail would carry).
    std::optional<std::string> scrollingText;

    bool operator==(const ServiceAlert&) const = default;
};

struct ServiceAlertAnswer {
    std::size_t button = 0;   ///< the index of the button that closed the alert
    bool suppressed = false;  ///< the check box was ticked
};

/// Shows the services' alerts (Qt Widgets message boxes in the application). Never a nested event loop: the alert
/// answers through the awaitable.
class ServiceAlerts {
public:
    virtual ~ServiceAlerts() = default;
    /// Shows `alert` and resumes the caller, on the main executor, with the answer.
    virtual boost::asio::awaitable<ServiceAlertAnswer> show(ServiceAlert alert) = 0;
};

class Clock;

/// Waits a second on `clock` (a cancelled wait goes on the same way), then shows `alert`; nothing when `owner` went
/// meanwhile. Both prompts that follow a start (the crash prompt, the usage notice) come this way.
boost::asio::awaitable<std::optional<ServiceAlertAnswer>>
showAfterASecond(Clock& clock, ServiceAlerts& alerts, ServiceAlert alert, std::weak_ptr<bool> owner);

}  // namespace vistagon
