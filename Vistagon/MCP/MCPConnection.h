#pragma once

#include <cstddef>
#include <functional>
#include <mutex>

#include <nlohmann/json_fwd.hpp>

namespace vistagon {

/// The MCP session's one output channel: every message goes out as one compact JSON line, written whole under one
/// lock, so answers from the input reader and the session never interleave. Also holds whether the input has ended.
class MCPConnection {
public:
    /// Writes to `descriptor`, which it does not own.
    explicit MCPConnection(int descriptor);
    MCPConnection(const MCPConnection&) = delete;
    MCPConnection& operator=(const MCPConnection&) = delete;

    /// Writes `message` and a line feed in one locked write. A message that cannot be serialised is not written;
    /// a failed write (the client went away) is dropped. Callable from any thread; blocks only while the pipe is full.
    void write(const nlohmann::json& message);

    /// Whether standard input has ended; a confirmation that comes back after that counts as declined.
    bool closed() const;
    /// Set once by the input reader at the end of its input; never reset.
    void markClosed();
    /// `handler` runs once, on the thread that marks the connection closed (at once when it already is): an open
    /// confirmation alert closes when the client goes away.
    void setClosedHandler(std::function<void()> handler);

private:
    void writeAll(const char* bytes, std::size_t length);

    const int descriptor_;
    mutable std::mutex lock_;
    bool closed_ = false;
    std::function<void()> closedHandler_;
};

}  // namespace vistagon
