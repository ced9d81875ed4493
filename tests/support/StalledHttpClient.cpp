/*
 * Sends one HTTP request over a plain loopback socket and then takes in only what the caller asks
 * for. Unread bytes stay in the kernel's buffers, and once those are full the server cannot write
 * on. Polling tells whether there is something to read without consuming it, while reading the
 * head does consume it.
 */
#include "tests/support/StalledHttpClient.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vistagon::test {

StalledHttpClient::StalledHttpClient(std::uint16_t port, std::string_view method, std::string_view path)
    : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (socket_ < 0)
        throw std::runtime_error("no socket");
    // Set before connecting, so the window offered stays this small.
    const int window = 4096;
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    // Applies to each recv by itself, so a head that keeps trickling in may take longer in all.
    const timeval patience{60, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A constructor that throws gets no destructor call, so the socket is closed by hand here and
    // below.
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket_);
        throw std::runtime_error("no connection");
    }
    const std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // With MSG_NOSIGNAL a connection closed by the server gives an error here instead of a SIGPIPE
    // that would end the test process.
    if (::send(socket_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(socket_);
        throw std::runtime_error("the request was not sent");
    }
}

StalledHttpClient::~StalledHttpClient() { ::close(socket_); }

bool StalledHttpClient::answered() const {
    // The zero timeout makes poll return at once. A connection closed by the server counts as
    // ready too.
    pollfd ready{socket_, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
}

std::string StalledHttpClient::head() {
    std::string text;
    char byte = 0;
    while (!text.ends_with("\r\n\r\n")) {
        const auto got = ::recv(socket_, &byte, 1, 0);
        // A signal to the test process interrupts the wait.
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1)
            break;
        text += byte;
    }
    return text;
}

std::string StalledHttpClient::status(std::string_view head) {
    const auto space = head.find(' ');
    if (!head.starts_with("HTTP/") || space == std::string_view::npos)
        return {};
    // In "HTTP/1.1 200 OK" the first space is at 8, so the three characters from 9 on are "200".
    return std::string(head.substr(space + 1, 3));
}

}  // namespace vistagon::test
