/*
 * Wraps a plain TCP socket in a stream with deadlines and starts a connection on it.
 */
#include "Platform/Http/detail/HttpConnection.h"

namespace vistagon::detail {

void startPlainConnection(const std::shared_ptr<HttpServer::State>& state, boost::asio::ip::tcp::socket socket) {
    startConnection(state, beast::tcp_stream(std::move(socket)));
}

}  // namespace vistagon::detail
