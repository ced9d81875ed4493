#pragma once

#include <memory>

#include "VistagonServer/Television/SOAPTransport.h"

namespace vistagon {

/// The production transport: each request goes out unchanged over our HTTP client, with no retry and no header
/// of its own. It has no state, so every real TV shares one.
class URLSessionSOAP final : public SOAPTransport {
public:
    static std::shared_ptr<URLSessionSOAP> shared();

    /// Runs on the caller's executor. The request's time-out bounds each wait for data, and the whole exchange,
    /// connecting included, ends after twice that. Throws `HttpClientError` (`cancelled` when the caller is
    /// cancelled); an answer larger than the client's default body limit fails the request.
    boost::asio::awaitable<SOAPResponse> send(SOAPRequest request) override;
};

}  // namespace vistagon
