#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "VistagonServer/Television/SOAPTransport.h"

namespace vistagon::test {

/// A SOAP transport that keeps every request and answers each with what `answer` makes of it (or throws what it
/// throws). By default every request gets an empty 200 answer.
class ScriptedSOAPTransport final : public SOAPTransport {
public:
    using Answer = std::function<SOAPResponse(const SOAPRequest&)>;

    explicit ScriptedSOAPTransport(Answer answer =
                                       [](const SOAPRequest&) {
                                           return SOAPResponse{{}, 200};
                                       })
        : answer_(std::move(answer)) {}

    /// Answers every request alike.
    static std::shared_ptr<ScriptedSOAPTransport> answering(int status, std::string body) {
        return std::make_shared<ScriptedSOAPTransport>([status, body = std::move(body)](const SOAPRequest&) {
            return SOAPResponse{body, status};
        });
    }

    std::vector<SOAPRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    boost::asio::awaitable<SOAPResponse> send(SOAPRequest request) override {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        co_return answer_(request);
    }

private:
    Answer answer_;
    mutable std::mutex mutex_;
    std::vector<SOAPRequest> requests_;
};

}  // namespace vistagon::test
