#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Vistagon/Core/Observed.h"

namespace vistagon {

class Clock;

/// A small picture of the television model for the parts of the application that do not hold it: the settings pages,
/// Send Feedback and the quit. The model is its only writer, through its outlets; readers never write the mirrored
/// fields back, and the quit only takes the quit hook. One per application, owned by its core. Used on the main
/// executor only.
class AppStatus {
    ChangeSignal changes_;

public:
    AppStatus() = default;
    AppStatus(const AppStatus&) = delete;
    AppStatus& operator=(const AppStatus&) = delete;

    // Observed: each tells its observers only of a value that differs from the one it holds.

    /// Whether the model has a running media server.
    Observed<bool> serverRunning{"serverRunning", changes_, false};
    /// Whether the model runs a command (its busy flag).
    Observed<bool> busy{"busy", changes_, false};

    // Plain values: writing them tells nobody; readers fetch them when they need them.

    /// Restarts the model's media server and with it the TV search; absent until the model starts its loops.
    std::function<void()> refreshTelevisions;
    /// "model (protocol)" for each TV the model lists, in its order.
    std::vector<std::string> televisionModels;
    /// The model's latest error sentence; it stays when the model clears its error.
    std::optional<std::string> lastError;
    /// Clean-up that must run before the application ends (it stops listening on this computer); a later install
    /// replaces an earlier one.
    std::function<boost::asio::awaitable<void>()> beforeQuitting;

    /// The observed fields' changes, with the field's name.
    Subscription observeFields(std::function<void(std::string_view field)> callback) {
        return changes_.subscribe(std::move(callback));
    }

    /// The quit's wait: takes `beforeQuitting` out, so that an installed hook runs at most once, and runs it for at
    /// most 2 s on `clock`; returns at once without one. Never throws. Runs on the main executor.
    boost::asio::awaitable<void> runBeforeQuitting(Clock& clock);
};

}  // namespace vistagon
