#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vistagon::test {

/// A plain TCP server on 127.0.0.1 for client tests: for each connection it reads one request (head and a
/// Content-Length body), asks the script for the answer, sends it and closes. Runs on its own thread.
class ScriptedServer {
public:
    struct Answer {
        std::string bytes;
        /// Pause before each byte, to trickle an answer.
        std::chrono::milliseconds pausePerByte{0};
        /// Keep the connection open and never answer.
        bool silent = false;
    };
    using Script = std::function<Answer(const std::string& request)>;

    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/") const;
    /// The requests received so far, each as read from the wire.
    std::vector<std::string> requests() const;

private:
    void serve();
    void answer(int connection);

    Script script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> held_;
    std::thread thread_;
};

/// Reads the value of a header field in a raw request; empty when absent.
std::string headerOf(const std::string& request, const std::string& name);

}  // namespace vistagon::test
