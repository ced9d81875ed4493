#pragma once

#include "Vistagon/Core/ServiceAlerts.h"

namespace vistagon {

/// The services' alerts as Qt Widgets message boxes on the GUI thread: plain text, the buttons in the given order,
/// Return pressing the given one, the check box and the scrolling text when asked for. Each box answers through
/// the awaitable when it closes; none runs a loop of its own. Used on the main executor only.
class QtServiceAlerts final : public ServiceAlerts {
public:
    boost::asio::awaitable<ServiceAlertAnswer> show(ServiceAlert alert) override;
};

}  // namespace vistagon
