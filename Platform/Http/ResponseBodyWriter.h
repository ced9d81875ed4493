#pragma once

#include <string_view>
#include <system_error>

#include <boost/asio/awaitable.hpp>

namespace vistagon {

/// Where a producer body writes its chunks. The server owns it; it is valid while the producer runs, which is on the
/// connection's executor. When the client goes away the producer learns it at once: `clientGone()` turns true and the
/// producer coroutine receives a terminal cancellation (so a pending pipe read or timer wait ends with
/// `operation_aborted`); every later `write` throws.
class ResponseBodyWriter {
public:
    virtual ~ResponseBodyWriter() = default;

    /// Sends one chunk; completes when the socket took it (back-pressure: produce the next chunk only after this).
    /// An empty chunk is ignored. Throws `std::system_error` when the client is gone or the write fails, and
    /// `std::length_error` when it would exceed a declared Content-Length.
    virtual boost::asio::awaitable<void> write(std::string_view chunk) = 0;

    /// Ends the body (the last chunk of a chunked body). Idempotent; the server also finishes a body whose producer
    /// returned without calling it.
    virtual boost::asio::awaitable<void> finish() = 0;

    /// True once the client disconnected or a write failed.
    virtual bool clientGone() const = 0;

    /// Bytes of body written so far.
    virtual std::uint64_t bytesWritten() const = 0;
};

}  // namespace vistagon
