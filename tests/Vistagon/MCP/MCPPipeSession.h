#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "Vistagon/MCP/MCPConnection.h"
#include "Vistagon/MCP/VistagonMCP.h"

namespace vistagon::test {

/// A session of our own over two pipes, its loop on a thread of its own: the test writes lines and reads answers
/// as a client would.
class MCPPipeSession {
public:
    explicit MCPPipeSession(MCPServices& services) {
        if (::pipe2(input_, O_CLOEXEC) != 0 || ::pipe2(output_, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipes");
        connection_ = std::make_unique<MCPConnection>(output_[1]);
        session_ = std::make_unique<VistagonMCP>(*connection_, services);
        boost::asio::co_spawn(context_, session_->serve(input_[0]), [this](std::exception_ptr) { served_ = true; });
        loop_ = std::thread([this] { context_.run(); });
    }
    ~MCPPipeSession() {
        closeInput();
        loop_.join();
        for (int descriptor : {input_[0], output_[0], output_[1]})
            if (descriptor >= 0)
                ::close(descriptor);
    }

    VistagonMCP& session() { return *session_; }
    MCPConnection& connection() { return *connection_; }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(input_[1], bytes.data(), bytes.size());
            if (written <= 0)
                throw std::runtime_error("the session does not read");
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    void closeInput() {
        if (input_[1] >= 0)
            ::close(input_[1]);
        input_[1] = -1;
    }

    /// The client stops reading: every later write of the session fails.
    void closeOutputReader() {
        ::close(output_[0]);
        output_[0] = -1;
    }

    /// The next output line, or nothing when none came within the deadline.
    std::optional<nlohmann::json> next(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            if (const auto feed = buffer_.find('\n'); feed != std::string::npos) {
                auto line = buffer_.substr(0, feed);
                buffer_.erase(0, feed + 1);
                return nlohmann::json::parse(line);
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd ready{output_[0], POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0)
                return std::nullopt;
            char chunk[65536];
            const ssize_t count = ::read(output_[0], chunk, sizeof chunk);
            if (count <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(count));
        }
    }

    /// Ends the input, waits for the session to end and returns every answer it wrote that was not read yet.
    std::vector<nlohmann::json> finish() {
        closeInput();
        std::vector<nlohmann::json> answers;
        // Read while the session still writes, so a full pipe never holds it up.
        while (!served_) {
            if (auto answer = next(std::chrono::milliseconds(20)))
                answers.push_back(std::move(*answer));
        }
        loop_.join();
        loop_ = std::thread([] {});
        while (auto answer = next(std::chrono::milliseconds(0)))
            answers.push_back(std::move(*answer));
        return answers;
    }

    bool served() const { return served_; }

private:
    int input_[2] = {-1, -1};
    int output_[2] = {-1, -1};
    std::unique_ptr<MCPConnection> connection_;
    std::unique_ptr<VistagonMCP> session_;
    boost::asio::io_context context_;
    std::thread loop_;
    std::string buffer_;
    std::atomic<bool> served_ = false;
};

}  // namespace vistagon::test
