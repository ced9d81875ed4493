#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace vistagon {

/// An open server-side WebSocket. Thread-safe: every call hops onto the socket's own strand. Messages are sent one at
/// a time from a queue (the wire allows one write in flight). The server keeps the socket alive while it is open;
/// holders may keep the object past its close (sends then fail quietly).
class WebSocket {
public:
    virtual ~WebSocket() = default;

    /// Queues a text message; completes when it was written. Returns false when the socket is closed or the write
    /// failed. Runs on the caller's executor; the write happens on the socket's strand.
    virtual boost::asio::awaitable<bool> send(std::string text) = 0;
    /// Queues a text message without waiting.
    virtual void post(std::string text) = 0;
    /// Sends a close frame with the code after the queued messages and completes when the close is done (or failed).
    virtual boost::asio::awaitable<void> close(std::uint16_t code) = 0;

    /// Pings after this much silence; a peer that stays silent for twice as long is dropped.
    virtual void setPingInterval(std::chrono::milliseconds interval) = 0;
    /// Called on the socket's strand for every incoming message (text or binary).
    virtual void onMessage(std::function<void(std::string_view message, bool binary)> handler) = 0;
    /// Called once on the socket's strand when the socket is closed, for whatever reason; the code is the peer's
    /// close code, or 1006 when the connection was lost.
    virtual void onClose(std::function<void(std::uint16_t code)> handler) = 0;

    virtual bool isOpen() const = 0;
    /// The remote address, for logs.
    virtual std::string remoteAddress() const = 0;
};

}  // namespace vistagon
