#pragma once

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Platform/Http/HttpClient.h"
#include "Platform/Http/HttpHeaders.h"

namespace vistagon {

/// One complete request to a TV: a transport adds nothing to it.
struct SOAPRequest {
    std::string url;
    HttpClientMethod method = HttpClientMethod::post;
    HttpHeaders headers;
    std::string body;
    /// The longest wait for data from the TV.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

/// A TV's answer, whatever its status.
struct SOAPResponse {
    std::string body;
    /// The HTTP status code; 0 when the answer was not an HTTP response.
    int status = 0;
};

/// The one seam every SOAP request to a TV goes through, so a simulated renderer can answer in memory.
/// Implementations are used from any task at once.
class SOAPTransport {
public:
    virtual ~SOAPTransport() = default;

    /// Sends one request and returns the whole answer. Runs on the caller's executor; throws whatever the
    /// underlying transport throws (no connection, time-out, cancellation). Cancelling the caller cancels the request.
    virtual boost::asio::awaitable<SOAPResponse> send(SOAPRequest request) = 0;
};

}  // namespace vistagon
