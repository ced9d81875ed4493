#pragma once

#include <memory>

#include "VistagonServer/Television/SOAPTransport.h"

namespace vistagon {

class Clock;

/// The production transport: each request goes out unchanged over our HTTP client, with no retry and no header
/// of its own. It has no state, so every real TV shares one.
class URLSessionSOAP final : public SOAPTransport {
public:
    static std::shared_ptr<URLSessionSOAP> shared();

    /// Times requests on the system clock, through the client's own deadlines.
    URLSessionSOAP() = default;
    /// Times each request's whole exchange on `clock` instead (a test's manual clock, shared with the TV it
    /// steers, so a TV that answers slowly on that clock is not given up in real time). `clock` must outlive it.
    explicit URLSessionSOAP(Clock& clock) : clock_(&clock) {}

    /// Runs on the caller's executor. The request's time-out bounds each wait for data, and the whole exchange,
    /// connecting included, ends after twice that. Throws `HttpClientError` (`cancelled` when the caller is
    /// cancelled); an answer larger than the client's default body limit fails the request.
    boost::asio::awaitable<SOAPResponse> send(SOAPRequest request) override;

private:
    Clock* clock_ = nullptr;
};

}  // namespace vistagon
