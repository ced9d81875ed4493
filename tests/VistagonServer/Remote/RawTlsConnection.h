#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

namespace vistagon::remote::test {

/// A blocking TLS connection to 127.0.0.1 (any certificate) that writes exactly the bytes a test gives it: a head
/// that lies, a body that stops short.
class RawTlsConnection {
public:
    explicit RawTlsConnection(std::uint16_t port) : tls_(boost::asio::ssl::context::tls_client), stream_(io_, tls_) {
        stream_.set_verify_mode(boost::asio::ssl::verify_none);
        stream_.lowest_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
        stream_.handshake(boost::asio::ssl::stream_base::client);
    }
    void write(std::string_view bytes) { boost::asio::write(stream_, boost::asio::buffer(bytes)); }
    /// Everything the server sends until it closes.
    std::string readAll() {
        std::string answer;
        boost::system::error_code error;
        boost::asio::read(stream_, boost::asio::dynamic_buffer(answer), error);
        return answer;
    }
    void hangUp() { stream_.lowest_layer().close(); }

private:
    boost::asio::io_context io_;
    boost::asio::ssl::context tls_;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
};

}  // namespace vistagon::remote::test
