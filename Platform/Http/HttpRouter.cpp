/*
 * Keeps routes in registration order and picks one by scanning them all. Each route of the right
 * method is ranked against the path's segments, the smallest rank wins, and only then are the
 * winner's parameters collected. add keeps "**" in last place, which the ranking relies on.
 * Matches point into the route table, so adding routes afterwards can leave them dangling.
 */
#include "Platform/Http/HttpRouter.h"

#include <stdexcept>

#include "Platform/Text.h"

namespace vistagon {

namespace {

// The numeric order is the precedence used when ranks are compared; reordering the values changes
// which route wins.
enum class SegmentKind { constant = 0, parameter = 1, rest = 2 };

SegmentKind kindOf(std::string_view segment) {
    if (segment == "**")
        return SegmentKind::rest;
    // A lone ":" has no name and counts as a constant.
    if (segment.size() > 1 && segment.front() == ':')
        return SegmentKind::parameter;
    return SegmentKind::constant;
}

std::vector<std::string> splitPattern(std::string_view pattern) {
    const auto parts = text::nonEmptyParts(pattern, "/");
    return {parts.begin(), parts.end()};
}

// The kinds of a route's segments as matched against a path, compared position by position: the smaller wins.
std::optional<std::vector<SegmentKind>> rank(const HttpRoute& route, const std::vector<std::string>& segments) {
    std::vector<SegmentKind> kinds;
    for (std::size_t index = 0; index < route.segments.size(); ++index) {
        const auto kind = kindOf(route.segments[index]);
        if (kind == SegmentKind::rest) {
            if (index >= segments.size())
                return std::nullopt;
            kinds.push_back(kind);
            return kinds;
        }
        if (index >= segments.size())
            return std::nullopt;
        if (kind == SegmentKind::constant && route.segments[index] != segments[index])
            return std::nullopt;
        kinds.push_back(kind);
    }
    if (route.segments.size() != segments.size())
        return std::nullopt;
    return kinds;
}

}  // namespace

void HttpRouter::add(std::string method, std::string_view pattern, HttpHandler handler, HttpRouteOptions options) {
    HttpRoute route{
        std::move(method), std::string(pattern), splitPattern(pattern), std::move(handler), options, nullptr};
    // Written as index + 1 because size() - 1 would wrap around for the pattern "/", which has no
    // segments. A throw here leaves the table unchanged.
    for (std::size_t index = 0; index + 1 < route.segments.size(); ++index) {
        if (kindOf(route.segments[index]) == SegmentKind::rest) {
            throw std::invalid_argument("\"**\" may only end a route pattern: " + route.pattern);
        }
    }
    routes_.push_back(std::move(route));
}

void HttpRouter::webSocket(std::string_view pattern, WebSocketRoute webSocketRoute) {
    // The handler stays null, so whoever dispatches a match must look at webSocket first.
    add("GET", pattern, nullptr);
    routes_.back().webSocket = std::make_shared<const WebSocketRoute>(std::move(webSocketRoute));
}

std::optional<HttpRouter::Match> HttpRouter::matchExactly(std::string_view method,
                                                          const std::vector<std::string>& segments) const {
    const HttpRoute* best = nullptr;
    std::vector<SegmentKind> bestRank;
    for (const auto& route : routes_) {
        if (route.method != method)
            continue;
        auto routeRank = rank(route, segments);
        if (!routeRank)
            continue;
        // Vectors compare from the left: for "/video/list", "/video/:id" ranks {0, 1} and beats
        // "/:kind/list" with {1, 0}. The strict comparison keeps the earlier route on a tie.
        if (best == nullptr || *routeRank < bestRank) {
            best = &route;
            bestRank = std::move(*routeRank);
        }
    }
    if (best == nullptr)
        return std::nullopt;

    Match match{best, {}};
    for (std::size_t index = 0; index < best->segments.size(); ++index) {
        const auto& segment = best->segments[index];
        switch (kindOf(segment)) {
        case SegmentKind::parameter: match.parameters[segment.substr(1)] = segments[index]; break;
        case SegmentKind::rest: {
            std::string rest;
            for (std::size_t other = index; other < segments.size(); ++other) {
                if (!rest.empty())
                    rest += '/';
                rest += segments[other];
            }
            match.parameters["**"] = std::move(rest);
            break;
        }
        case SegmentKind::constant: break;
        }
    }
    return match;
}

std::optional<HttpRouter::Match> HttpRouter::match(std::string_view method,
                                                   const std::vector<std::string>& segments) const {
    auto found = matchExactly(method, segments);
    // GET is tried only when no HEAD route matches at all, so even a HEAD route ending in "**"
    // beats an exact GET route.
    if (!found && method == "HEAD")
        found = matchExactly("GET", segments);
    return found;
}

}  // namespace vistagon
