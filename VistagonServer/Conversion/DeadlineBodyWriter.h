#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "Platform/Http/ResponseBodyWriter.h"

namespace vistagon {

/// A response body whose every write may wait at most `limit` for the client to take it: a client that stops reading
/// loses the connection, and what it held (an FFmpeg, a conversion place) goes with the producer. A write that runs
/// out of time is cancelled and throws `std::system_error` with `timed_out`; the body counts as gone from then on.
/// Without a limit it only passes the writes on. Use on the producer's executor; `body` must outlive it.
class DeadlineBodyWriter final : public ResponseBodyWriter {
public:
    DeadlineBodyWriter(ResponseBodyWriter& body, std::optional<std::chrono::milliseconds> limit)
        : body_(body), limit_(limit) {}

    boost::asio::awaitable<void> write(std::string_view chunk) override;
    boost::asio::awaitable<void> finish() override;
    bool clientGone() const override { return timedOut_ || body_.clientGone(); }
    std::uint64_t bytesWritten() const override { return body_.bytesWritten(); }

private:
    boost::asio::awaitable<void> withinLimit(boost::asio::awaitable<void> operation);

    ResponseBodyWriter& body_;
    std::optional<std::chrono::milliseconds> limit_;
    bool timedOut_ = false;
};

}  // namespace vistagon
