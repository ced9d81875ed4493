#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include <boost/asio/awaitable.hpp>

namespace vistagon {

/// A request body that arrives while the handler runs (routes with `HttpBodyMode::stream`, such as an upload).
/// Used on the connection's executor only; owned by the connection, valid while the handler runs.
class RequestBodyReader {
public:
    virtual ~RequestBodyReader() = default;

    /// Reads the next bytes of the body into `buffer`; 0 at the end of the body. Throws `std::system_error` when
    /// the client goes away or stalls past the read deadline, `HttpError` 413 past the route's limit.
    virtual boost::asio::awaitable<std::size_t> read(std::span<char> buffer) = 0;

    /// The declared length of the whole body, when the request has a Content-Length.
    virtual std::optional<std::uint64_t> declaredLength() const = 0;
    /// Bytes delivered so far.
    virtual std::uint64_t bytesRead() const = 0;
};

}  // namespace vistagon
