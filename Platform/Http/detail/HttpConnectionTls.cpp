/*
 * Layers TLS over the socket's stream and starts a connection on it; state->tls must already be
 * set.
 */
#include "Platform/Http/detail/HttpConnection.h"

namespace vistagon::detail {

void startTlsConnection(const std::shared_ptr<HttpServer::State>& state, boost::asio::ip::tcp::socket socket) {
    startConnection(state, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *state->tls));
}

}  // namespace vistagon::detail
