/*
 * Feeds a buffer to a Beast parser until one message is complete, then converts its head and moves
 * its body into an HttpRequest. Bytes behind that message are ignored.
 */
#include "Platform/Http/HttpRequestParser.h"

#include "Platform/Http/detail/BeastRequest.h"

namespace vistagon {

std::optional<HttpRequest> parseHttpRequest(std::string_view bytes, std::uint32_t headerLimit,
                                            std::uint64_t bodyLimit) {
    namespace http = boost::beast::http;
    http::request_parser<http::string_body> parser;
    detail::configureRequestParser(parser, headerLimit);
    parser.body_limit(bodyLimit);
    // Eager parsing lets one put go on from the head into the body.
    parser.eager(true);
    boost::beast::error_code error;
    std::size_t offset = 0;
    while (!parser.is_done() && offset < bytes.size()) {
        const auto used = parser.put(boost::asio::buffer(bytes.data() + offset, bytes.size() - offset), error);
        if (error == http::error::need_more)
            break;
        if (error)
            return std::nullopt;
        // Without progress the offset would stand still and the loop would never end.
        if (used == 0)
            break;
        offset += used;
    }
    if (!parser.is_done()) {
        // Only a body delimited by the end of the input can still end here (Beast asserts a head came first).
        if (!parser.is_header_done())
            return std::nullopt;
        // With "Content-Length: 10" and four body bytes, the end of input is an error here, so the
        // result is nothing.
        parser.put_eof(error);
        if (error || !parser.is_done())
            return std::nullopt;
    }
    auto request = detail::requestFromHead(parser.get().base());
    request.body = std::move(parser.get().body());
    return request;
}

}  // namespace vistagon
