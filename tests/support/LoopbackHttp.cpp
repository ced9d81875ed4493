/*
 * Runs an HttpServer on an io_context and threads of its own, and offers two blocking ways to send
 * requests, our client and curl. The work guard keeps the threads running while no request is
 * pending.
 */
#include "tests/support/LoopbackHttp.h"

#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace vistagon::test {

namespace asio = boost::asio;

LoopbackHttpServer::LoopbackHttpServer(std::shared_ptr<const HttpRouter> router, HttpServerConfiguration configuration,
                                       int threads)
    : work_(asio::make_work_guard(io_)) {
    // Whatever address and port the caller configured are replaced; port 0 lets the system choose
    // a free one.
    configuration.address = "127.0.0.1";
    configuration.port = 0;
    server_ = std::make_unique<HttpServer>(io_.get_executor(), std::move(router), std::move(configuration));
    server_->start();
    for (int index = 0; index < threads; ++index)
        threads_.emplace_back([this] { io_.run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // stop() runs on the worker threads, so it has to finish before the context is stopped and
    // they are joined.
    asio::co_spawn(io_, server_->stop(), asio::use_future).get();
    work_.reset();
    io_.stop();
    for (auto& thread : threads_)
        thread.join();
}

std::string LoopbackHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + std::string(path);
}

HttpClientResponse sendHttp(HttpClientRequest request) {
    asio::io_context io;
    HttpClient client(io.get_executor());
    auto response = asio::co_spawn(io, client.send(std::move(request)), asio::use_future);
    // Returns once the request's coroutine is done, so get() below does not block, but rethrows
    // its exception.
    io.run();
    return response.get();
}

std::string curlStatus(const std::string& arguments) {
    const auto command = "curl -s -o /dev/null -w '%{http_code}' " + arguments;
    std::string output;
    // If the shell cannot be started, the result is an empty string.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        ::pclose(pipe);
    }
    return output;
}

}  // namespace vistagon::test
