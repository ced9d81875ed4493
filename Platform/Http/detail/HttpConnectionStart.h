#pragma once

// Starts connections, plain or TLS; both share one compiled connection (detail/HttpConnection.cpp).

#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "Platform/Http/HttpHeaders.h"
#include "Platform/Http/detail/HttpServerState.h"

namespace vistagon::detail {

void startPlainConnection(const std::shared_ptr<HttpServer::State>& state, boost::asio::ip::tcp::socket socket);
void startTlsConnection(const std::shared_ptr<HttpServer::State>& state, boost::asio::ip::tcp::socket socket);

/// Header text of a response; values lose CR and LF so that no handler can split the response.
std::string responseHead(unsigned version, unsigned status, const HttpHeaders& headers);

}  // namespace vistagon::detail
