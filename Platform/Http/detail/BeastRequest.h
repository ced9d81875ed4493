#pragma once

// Beast-side request helpers shared by the server and the in-memory parser; include only from .cpp files.

#include <boost/beast/http.hpp>

#include "Platform/Http/HttpRequest.h"

namespace vistagon::detail {

/// Sets a parser up the way the server reads requests: bounded head, body size checked per route by the server.
template <class Parser>
void configureRequestParser(Parser& parser, std::uint32_t headerLimit) {
    parser.header_limit(headerLimit);
    parser.body_limit(boost::none);
}

/// The method, target, version and fields of a parsed request head.
template <class Fields>
HttpRequest requestFromHead(const boost::beast::http::request_header<Fields>& head) {
    HttpRequest request;
    request.method = std::string(head.method_string());
    request.setTarget(head.target());
    request.version = head.version();
    for (const auto& field : head)
        request.headers.add(field.name_string(), field.value());
    return request;
}

}  // namespace vistagon::detail
