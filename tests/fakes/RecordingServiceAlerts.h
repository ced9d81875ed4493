#pragma once

#include <deque>
#include <vector>

#include "Vistagon/Core/ServiceAlerts.h"

namespace vistagon::test {

/// A person who answers the services' alerts from a script (the first button when it runs out) and whose alerts
/// are kept in order.
class RecordingServiceAlerts : public ServiceAlerts {
public:
    boost::asio::awaitable<ServiceAlertAnswer> show(ServiceAlert alert) override {
        shown.push_back(std::move(alert));
        if (answers.empty())
            co_return ServiceAlertAnswer{};
        const auto answer = answers.front();
        answers.pop_front();
        co_return answer;
    }

    std::vector<ServiceAlert> shown;
    std::deque<ServiceAlertAnswer> answers;
};

}  // namespace vistagon::test
