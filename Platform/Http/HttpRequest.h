#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Http/HttpHeaders.h"

namespace vistagon {

class RequestBodyReader;

/// One HTTP request as a handler sees it. The server fills it; tests may build one with `HttpRequest::make`.
struct HttpRequest {
    std::string method;                 ///< as received, e.g. "GET", "HEAD"
    std::string target;                 ///< the request target as received (origin or absolute form)
    std::string path;                   ///< the target's path, still percent-encoded, without query
    std::vector<std::string> segments;  ///< path segments, percent-decoded, no empty ones
    std::vector<std::pair<std::string, std::string>> query;  ///< query parameters, percent-decoded, in order
    HttpHeaders headers;
    std::string body;           ///< the collected body (`HttpBodyMode::collect`)
    std::string remoteAddress;  ///< the client's IP address in text form; empty when unknown
    std::uint16_t remotePort = 0;
    unsigned version = 11;                                       ///< 10 for HTTP/1.0, 11 for HTTP/1.1
    std::map<std::string, std::string, std::less<>> parameters;  ///< the route's ":name" segments; "**" holds the rest
    /// The body as it arrives (`HttpBodyMode::stream` only; null otherwise).
    RequestBodyReader* bodyReader = nullptr;

    bool isHead() const { return method == "HEAD"; }
    std::optional<std::string_view> header(std::string_view name) const { return headers.get(name); }
    /// A router parameter (percent-decoded): parameter("id") for a route "/video/:id".
    std::optional<std::string_view> parameter(std::string_view name) const;
    /// The first query parameter of that name.
    std::optional<std::string_view> queryValue(std::string_view name) const;

    /// Sets `target`, `path`, `segments` and `query` from a target in origin form ("/a/b?c=d") or absolute form
    /// ("http://host:8200/a/b?c=d"). Malformed percent escapes stay as they are.
    void setTarget(std::string_view target);

    /// A request for tests and in-process callers.
    static HttpRequest make(std::string method, std::string_view target, HttpHeaders headers = {},
                            std::string body = {});
};

/// Percent-decodes text; an escape that is not two hex digits stays as it is. `plusIsSpace` for form bodies.
std::string percentDecode(std::string_view text, bool plusIsSpace = false);

}  // namespace vistagon
