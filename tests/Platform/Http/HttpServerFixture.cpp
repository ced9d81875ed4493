#include "tests/Platform/Http/HttpServerFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>

namespace vistagon::test {

ShellResult runCommand(const std::string& command) {
    ShellResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), got);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

RawClient::RawClient(std::uint16_t port) {
    descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "cannot connect to port " << port;
    }
}

RawClient::~RawClient() { close(); }

void RawClient::close() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
    descriptor_ = -1;
}

void RawClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sent = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::string RawClient::readAtLeast(std::size_t count, std::chrono::seconds timeout) {
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<char, 65536> buffer{};
    while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{descriptor_, POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0)
            continue;
        const auto got = ::recv(descriptor_, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        received.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return received;
}

std::string RawClient::readUntilClosed(std::chrono::seconds timeout) {
    return readAtLeast(std::numeric_limits<std::size_t>::max(), timeout);
}

bool RawClient::closedByServer(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<char, 4096> buffer{};
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{descriptor_, POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0)
            continue;
        if (::recv(descriptor_, buffer.data(), buffer.size(), 0) <= 0)
            return true;
    }
    return false;
}

HttpServerFixture::HttpServerFixture() : work_(io_.get_executor()) {
    // The server's records show up in a failing test's output.
    configuration_.log = [](HttpLogLevel, std::string_view message) {
        std::fprintf(stderr, "server: %.*s\n", int(message.size()), message.data());
    };
    for (int index = 0; index < 2; ++index)
        threads_.emplace_back([this] { io_.run(); });
}

HttpServerFixture::~HttpServerFixture() {
    stopServer();
    work_.reset();
    io_.stop();
    for (auto& thread : threads_)
        thread.join();
}

void HttpServerFixture::startServer() {
    server_ = std::make_unique<HttpServer>(io_.get_executor(), router_, configuration_);
    server_->start();
}

void HttpServerFixture::stopServer() {
    if (!server_)
        return;
    boost::asio::co_spawn(io_, server_->stop(), boost::asio::use_future).get();
    server_.reset();
}

std::string HttpServerFixture::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

HttpHandler answer(std::string text) {
    return [text](HttpRequest&) -> boost::asio::awaitable<HttpResponse> { co_return HttpResponse::text(200, text); };
}

}  // namespace vistagon::test
