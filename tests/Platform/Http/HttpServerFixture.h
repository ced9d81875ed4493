#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/Http/HttpRouter.h"
#include "Platform/Http/HttpServer.h"
#include "tests/support/Eventually.h"

namespace vistagon::test {

/// The exit status and standard output of a command run by the shell (test tools only: curl, ffprobe, openssl…).
/// Named apart from support/Commands.h's result: two types of one name in one test program break it.
struct ShellCommandResult {
    int status = -1;
    std::string output;
};
ShellCommandResult runCommand(const std::string& command);

/// A blocking loopback client for bytes the well-behaved tools never send.
class RawClient {
public:
    explicit RawClient(std::uint16_t port);
    ~RawClient();
    void send(std::string_view bytes);
    /// Reads until the server closes or `timeout` passes; whatever came.
    std::string readUntilClosed(std::chrono::seconds timeout = std::chrono::seconds(20));
    /// Reads at least `count` bytes (or until closed or `timeout`).
    std::string readAtLeast(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(20));
    /// True when the server closed the connection within `timeout`.
    bool closedByServer(std::chrono::seconds timeout);
    void close();

private:
    int descriptor_ = -1;
};

/// A server on 127.0.0.1 with an ephemeral port, its io_context running on two threads.
class HttpServerFixture : public ::testing::Test {
protected:
    HttpServerFixture();
    ~HttpServerFixture() override;

    void startServer();
    void stopServer();
    std::string url(std::string_view path) const;
    std::uint16_t port() const { return server_->port(); }

    boost::asio::io_context io_;
    std::shared_ptr<HttpRouter> router_ = std::make_shared<HttpRouter>();
    HttpServerConfiguration configuration_;
    std::unique_ptr<HttpServer> server_;

private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

/// A handler answering a fixed text.
HttpHandler answer(std::string text);

}  // namespace vistagon::test
