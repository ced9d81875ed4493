#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/Http/HttpClient.h"
#include "Platform/Http/HttpRouter.h"
#include "Platform/Http/HttpServer.h"

namespace vistagon::test {

/// An HttpServer on 127.0.0.1 with an ephemeral port, running on its own threads until it is destroyed.
class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(std::shared_ptr<const HttpRouter> router, HttpServerConfiguration configuration = {},
                                int threads = 1);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const { return server_->port(); }
    /// "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path) const;

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::unique_ptr<HttpServer> server_;
    std::vector<std::thread> threads_;
};

/// Sends one request with a client of its own and waits for the whole answer.
HttpClientResponse sendHttp(HttpClientRequest request);

/// The status code curl reports for `arguments` (shell words), for the methods our client does not send.
std::string curlStatus(const std::string& arguments);

}  // namespace vistagon::test
