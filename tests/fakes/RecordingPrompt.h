#pragma once

#include <vector>

#include "Vistagon/Confirmations/ConfirmationPrompt.h"

namespace vistagon::test {

/// A person at this computer who answers every alert with `answer` and whose alerts are kept; `closeInput` plays
/// the client going away while the alert is open.
class RecordingPrompt : public ConfirmationPrompt {
public:
    boost::asio::awaitable<ConfirmationAnswer> ask(ConfirmationRequest request) override {
        requests.push_back(std::move(request));
        if (closeInput)
            *inputClosed = true;
        co_return answer;
    }
    void dismiss() override {}

    std::vector<ConfirmationRequest> requests;
    ConfirmationAnswer answer = ConfirmationAnswer::allowed;
    bool closeInput = false;
    bool* inputClosed = nullptr;
};

}  // namespace vistagon::test
