/*
 * Writes JSON messages as lines to a descriptor and tells a handler when the input has closed. One
 * mutex guards both the output and the closed state, so `closed` waits while a write is blocked.
 */
#include "Vistagon/MCP/MCPConnection.h"

#include <cerrno>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Platform/BrokenPipe.h"
#include "Platform/JsonCoding.h"

namespace vistagon {

MCPConnection::MCPConnection(int descriptor) : descriptor_(descriptor) {
    // A client that goes away must make a write fail, never end the process.
    ignoreBrokenPipeSignal();
}

void MCPConnection::write(const nlohmann::json& message) {
    std::string line;
    try {
        line = JsonCoding::encode(message);
    } catch (const std::exception&) {
        return;
    }
    line += '\n';
    const std::lock_guard held(lock_);
    writeAll(line.data(), line.size());
}

// The caller must hold `lock_`. A write may take only part of the bytes: 60 of 100 leaves 40 for
// the next round.
void MCPConnection::writeAll(const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(descriptor_, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;  // the client has gone; the session still ends when its input does
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

bool MCPConnection::closed() const {
    const std::lock_guard held(lock_);
    return closed_;
}

void MCPConnection::markClosed() {
    std::function<void()> handler;
    {
        const std::lock_guard held(lock_);
        closed_ = true;
        // Taken out under the lock but called after its release, so the handler may itself call
        // `closed` or `write` without a deadlock.
        handler = std::move(closedHandler_);
    }
    if (handler)
        handler();
}

void MCPConnection::setClosedHandler(std::function<void()> handler) {
    {
        const std::lock_guard held(lock_);
        // Testing and storing under one lock ensures a concurrent `markClosed` cannot miss the
        // handler.
        if (!closed_) {
            closedHandler_ = std::move(handler);
            return;
        }
    }
    handler();
}

}  // namespace vistagon
