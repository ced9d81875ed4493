#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vistagon::test {

/// A client on 127.0.0.1 that sends one request and reads no more of the answer than its head, with a small receive
/// window, so that the server's writes soon wait on it. The connection stays open until the object goes.
class StalledHttpClient {
public:
    StalledHttpClient(std::uint16_t port, std::string_view method, std::string_view path);
    ~StalledHttpClient();
    StalledHttpClient(const StalledHttpClient&) = delete;
    StalledHttpClient& operator=(const StalledHttpClient&) = delete;

    /// Whether some of the answer has arrived (without reading it).
    bool answered() const;
    /// The answer's head up to and with its blank line, read byte by byte, so no body byte is taken; what came
    /// before the connection ended, or after a minute without a byte.
    std::string head();
    /// The status code of a head ("200"); empty when there is none.
    static std::string status(std::string_view head);

private:
    int socket_ = -1;
};

}  // namespace vistagon::test
