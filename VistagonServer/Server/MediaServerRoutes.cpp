/*
 * Connects the route table to the router, giving each route its own handler or a placeholder that
 * answers 501. The placeholder uses the same identifier parser that is offered to real handlers,
 * so a malformed video identifier gives 404 either way.
 */
#include "VistagonServer/Server/MediaServerRoutes.h"

#include <charconv>
#include <string>

#include "Platform/Http/HttpError.h"
#include "Platform/Http/HttpResponse.h"

namespace vistagon::server {

namespace {

HttpHandler placeholder(const MediaServerRouteEntry& entry) {
    const bool hasVideo = std::string_view(entry.pattern).find(":id") != std::string_view::npos;
    std::string text = std::string(entry.method) + " " + std::string(entry.pattern) + " is not served yet.";
    // The captures are copies, so the handler does not depend on `entry`. The coroutine reads them
    // from the handler object, which must outlive the awaitable.
    return [hasVideo, text](HttpRequest& request) -> boost::asio::awaitable<HttpResponse> {
        if (hasVideo)
            (void)videoIdentifier(request);
        co_return HttpResponse::text(501, text);
    };
}

}  // namespace

void registerMediaServerRoutes(HttpRouter& router, const MediaServerHandlers& handlers) {
    for (const auto& entry : mediaServerRoutes) {
        const auto found = handlers.find(entry.route);
        // A handler that is present in the map but empty counts as missing.
        router.add(std::string(entry.method), entry.pattern,
                   found != handlers.end() && found->second ? found->second : placeholder(entry));
    }
}

std::int64_t videoIdentifier(const HttpRequest& request) {
    const auto text = request.parameter("id").value_or("");
    std::int64_t identifier = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), identifier);
    // The whole text must be consumed: "12a", "+5" and a number beyond 64 bits give 404, while
    // "-5" parses.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw HttpError(404);
    return identifier;
}

}  // namespace vistagon::server
