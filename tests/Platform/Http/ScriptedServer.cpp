#include "tests/Platform/Http/ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vistagon::test {

namespace {

bool waitReadable(int fd, const std::atomic<bool>& stopping, std::chrono::steady_clock::time_point until) {
    while (!stopping && std::chrono::steady_clock::now() < until) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 20) > 0)
            return true;
    }
    return false;
}

}  // namespace

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 16) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("test server cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    thread_.join();
    for (const int fd : held_)
        ::close(fd);
    ::close(listener_);
}

std::string ScriptedServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedServer::requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
}

void ScriptedServer::serve() {
    while (!stopping_) {
        if (!waitReadable(listener_, stopping_, std::chrono::steady_clock::now() + std::chrono::hours(1)))
            return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            answer(connection);
    }
}

void ScriptedServer::answer(int connection) {
    std::string request;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t wanted = std::string::npos;
    while (request.size() < wanted && waitReadable(connection, stopping_, until)) {
        char chunk[4096];
        const auto got = ::recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        request.append(chunk, static_cast<std::size_t>(got));
        const auto end = request.find("\r\n\r\n");
        if (end != std::string::npos && wanted == std::string::npos) {
            const auto length = headerOf(request.substr(0, end + 2), "Content-Length");
            wanted = end + 4 + (length.empty() ? 0 : std::stoul(length));
        }
    }
    {
        std::lock_guard guard(mutex_);
        requests_.push_back(request);
    }
    const auto reply = script_(request);
    if (reply.silent) {
        held_.push_back(connection);
        return;
    }
    if (reply.pausePerByte.count() == 0) {
        ::send(connection, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
    } else {
        for (const char byte : reply.bytes) {
            if (stopping_ || ::send(connection, &byte, 1, MSG_NOSIGNAL) != 1)
                break;
            std::this_thread::sleep_for(reply.pausePerByte);
        }
    }
    ::shutdown(connection, SHUT_WR);
    ::close(connection);
}

std::string headerOf(const std::string& request, const std::string& name) {
    const auto lower = [](std::string text) {
        for (auto& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const auto head = lower(request.substr(0, request.find("\r\n\r\n")));
    const auto key = "\r\n" + lower(name) + ":";
    const auto at = head.find(key);
    if (at == std::string::npos)
        return {};
    const auto start = request.find_first_not_of(' ', at + key.size());
    return request.substr(start, request.find("\r\n", start) - start);
}

}  // namespace vistagon::test
