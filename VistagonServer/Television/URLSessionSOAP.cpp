#include "VistagonServer/Television/URLSessionSOAP.h"

#include <utility>

#include <boost/asio/this_coro.hpp>

namespace vistagon {

namespace asio = boost::asio;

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
    auto exchange = client.send(std::move(outgoing));
    auto response = co_await std::move(exchange);
    co_return SOAPResponse{std::move(response.body), response.status};
}

}  // namespace vistagon
