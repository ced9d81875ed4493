#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "Vistagon/ClosedLid/ExplanationPrompt.h"

namespace vistagon {

class ServiceAlerts;

/// The explanation after a lid-closed sleep as the services' plain-text message box with its check box; it answers
/// when the box closes, never from a loop of its own. Main executor.
class QtExplanationPrompt final : public ExplanationPrompt {
public:
    /// `alerts` outlives the prompt.
    QtExplanationPrompt(boost::asio::any_io_executor main, ServiceAlerts& alerts);
    void show(const Explanation& explanation, std::function<void(ExplanationAnswer)> answered) override;

private:
    boost::asio::any_io_executor main_;
    ServiceAlerts& alerts_;
};

}  // namespace vistagon
