#pragma once

// The TLS byte stream under a Cast channel, and the lookup of a receiver announced by DNS-SD. Include only from the
// channel's own files.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "Platform/Clock.h"
#include "VistagonServer/Television/CastDevice.h"

namespace vistagon {

class CastReceiverKeys;
class ServiceBrowser;

namespace detail {

/// TLS over TCP to one receiver. The receiver's certificate is accepted when its public key is the one pinned under
/// the key name, or when none is pinned yet (the key is then pinned). Use from one strand only.
class CastTlsStream {
public:
    CastTlsStream(boost::asio::any_io_executor executor, CastReceiverKeys& keys, std::string keyName);
    ~CastTlsStream();
    CastTlsStream(const CastTlsStream&) = delete;
    CastTlsStream& operator=(const CastTlsStream&) = delete;

    /// Resolves and connects within `connectLimit`, then shakes hands within `handshakeLimit`, both on `clock`.
    /// Throws `CastConnectionError`, or `CastKeyChanged` when the receiver's key differs from the pinned one.
    boost::asio::awaitable<void> connect(const CastHostEndpoint& endpoint, Clock& clock, Clock::Duration connectLimit,
                                         Clock::Duration handshakeLimit);
    /// One read of up to `into.size()` bytes; end of stream and failures come back in `error`.
    boost::asio::awaitable<std::size_t> readSome(std::span<char> into, boost::system::error_code& error);
    boost::asio::awaitable<void> write(const std::string& bytes, boost::system::error_code& error);
    /// Closes the socket; waiting reads and writes end with an error.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// The address and port of a receiver announced as `instance`, found by browsing its type within `limit` on `clock`.
/// Throws `CastConnectionError` when it does not show up in time.
boost::asio::awaitable<CastHostEndpoint> resolveCastService(ServiceBrowser& browser, ServiceInstance instance,
                                                            Clock& clock, Clock::Duration limit);

}  // namespace detail
}  // namespace vistagon
