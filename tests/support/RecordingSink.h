#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/LoopbackHttp.h"

namespace vistagon::test {

/// A loopback endpoint that keeps every POST it gets and answers as told: a status, an answer that comes only after
/// a while, or a huge body. For the clients that deliver reports and signals.
class RecordingSink {
public:
    enum class Answer { ok, serverError, slow, huge };

    struct Request {
        std::string path;
        std::string body;
        std::string authorization;  ///< "X-Sentry-Auth"
    };

    RecordingSink();
    ~RecordingSink();

    void answer(Answer answer) { answer_ = answer; }
    /// "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path) const { return server_->url(path); }
    std::vector<Request> requests() const;

private:
    std::atomic<Answer> answer_{Answer::ok};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::unique_ptr<LoopbackHttpServer> server_;
};

}  // namespace vistagon::test
