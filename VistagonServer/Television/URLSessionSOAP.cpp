#include "VistagonServer/Television/URLSessionSOAP.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "Platform/Clock.h"

namespace vistagon {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::milliseconds realTimeBound = std::chrono::minutes(2);

}  // namespace

std::shared_ptr<URLSessionSOAP> URLSessionSOAP::shared() {
    static const auto transport = std::make_shared<URLSessionSOAP>();
    return transport;
}

asio::awaitable<SOAPResponse> URLSessionSOAP::send(SOAPRequest request) {
    const auto executor = co_await asio::this_coro::executor;
    HttpClient client(executor);
    HttpClientRequest outgoing;
    outgoing.method = request.method;
    outgoing.url = std::move(request.url);
    outgoing.headers = std::move(request.headers);
    outgoing.body = std::move(request.body);
    outgoing.idleTimeout = request.timeout;
    // Our client bounds connecting only by the overall deadline; twice the time-out keeps a silent host from
    // holding a caller much longer than one wait, while a TV that answers in pieces still gets each wait.
    outgoing.timeout = request.timeout * 2;
    if (!clock_) {
        auto exchange = client.send(std::move(outgoing));
        auto response = co_await std::move(exchange);
        co_return SOAPResponse{std::move(response.body), response.status};
    }
    // The time-out runs on the given clock; the client keeps only a real-time bound against a wedged peer.
    const auto timeout = request.timeout;
    outgoing.idleTimeout.reset();
    outgoing.timeout = std::max<std::chrono::milliseconds>(timeout * 2, realTimeBound);
    using namespace asio::experimental::awaitable_operators;
    auto exchange = client.send(std::move(outgoing));
    auto waiting = clock_->sleep(timeout);
    auto first = std::move(exchange) || std::move(waiting);
    auto outcome = co_await std::move(first);
    if (outcome.index() == 1)
        throw HttpClientError(HttpClientError::Kind::timedOut);
    auto& response = std::get<0>(outcome);
    co_return SOAPResponse{std::move(response.body), response.status};
}

}  // namespace vistagon
