/*
 * Checks the media server's routes without a network. A table of requests is matched against a
 * router filled by registerMediaServerRoutes, which shows the pattern and the parameters each one
 * reaches, or that it reaches none. Another test compares the router with mediaServerRoutes entry
 * by entry. The remaining tests go one step further through statusOf, which matches a request and
 * then runs the handler it found, so that placeholders, identifier checks and replaced handlers
 * can be judged by their status.
 */
#include "VistagonServer/Server/MediaServerRoutes.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/Http/HttpError.h"

namespace vistagon::server {
namespace {

// One request and the route it should reach. The parameters are compared only when a pattern is
// given.
struct RouteCase {
    std::string method;
    std::string path;
    std::optional<std::string> pattern;  // nothing: no route (404)
    std::map<std::string, std::string, std::less<>> parameters;
};

// GoogleTest prints a parameter with this operator, so a failing case is named by its request.
std::ostream& operator<<(std::ostream& out, const RouteCase& c) { return out << c.method << " " << c.path; }

// No handlers are passed, so the routes of this router answer with their placeholders.
HttpRouter mediaServerRouter() {
    HttpRouter router;
    registerMediaServerRoutes(router);
    return router;
}

class MediaServerRouting : public testing::TestWithParam<RouteCase> {};

TEST_P(MediaServerRouting, ReachesTheRouteOfTheTable) {
    const auto& c = GetParam();
    const auto router = mediaServerRouter();
    // Building the request splits the path into decoded segments and takes the query off:
    // "/video/3?start=10" matches with id "3", and "tv%3Aone.png" is captured as "tv:one.png".
    const auto request = HttpRequest::make(c.method, c.path);
    const auto match = router.match(c.method, request.segments);
    if (!c.pattern) {
        EXPECT_FALSE(match) << "reached " << match->route->pattern;
        return;
    }
    // An assertion, because the lines below dereference the match.
    ASSERT_TRUE(match);
    EXPECT_EQ(match->route->pattern, *c.pattern);
    EXPECT_EQ(match->parameters, c.parameters);
}

// Where two patterns fit, the more exact one is expected: /cast/3/file also fits
// /cast/:id/:segment but must reach /cast/:id/file. The ** pattern takes one segment or more, so
// OPTIONS /cast alone has no route.
INSTANTIATE_TEST_SUITE_P(
    Table, MediaServerRouting,
    testing::Values(
        RouteCase{"GET", "/device.xml", "/device.xml", {}},
        RouteCase{"GET", "/icon/icon-120.png", "/icon/:name", {{"name", "icon-120.png"}}},
        RouteCase{"GET", "/content.xml", "/content.xml", {}},
        RouteCase{"GET", "/connection.xml", "/connection.xml", {}},
        RouteCase{"POST", "/content/control", "/content/control", {}},
        RouteCase{"POST", "/connection/control", "/connection/control", {}},
        RouteCase{"GET", "/video/3", "/video/:id", {{"id", "3"}}},
        RouteCase{"GET", "/listen/hls/x", "/listen/hls/:stream", {{"stream", "x"}}},
        RouteCase{"GET", "/listen/12", "/listen/:id", {{"id", "12"}}},
        RouteCase{"GET", "/subtitle/12", "/subtitle/:id", {{"id", "12"}}},
        RouteCase{"GET", "/photo/beach.jpg", "/photo/:name", {{"name", "beach.jpg"}}},
        RouteCase{"GET", "/slideshow/s1", "/slideshow/:stream", {{"stream", "s1"}}},
        RouteCase{"GET", "/hls/r1", "/hls/:stream", {{"stream", "r1"}}},
        RouteCase{"GET", "/cast/3/index.m3u8", "/cast/:id/index.m3u8", {{"id", "3"}}},
        RouteCase{"GET", "/cast/3/file", "/cast/:id/file", {{"id", "3"}}},
        RouteCase{"GET", "/cast/3/subtitles.vtt", "/cast/:id/subtitles.vtt", {{"id", "3"}}},
        RouteCase{"GET", "/cast/3/segment5.ts", "/cast/:id/:segment", {{"id", "3"}, {"segment", "segment5.ts"}}},
        RouteCase{"OPTIONS", "/cast/3/index.m3u8", "/cast/**", {{"**", "3/index.m3u8"}}},
        // What the table must not catch, and how HEAD, queries and escapes fare.
        RouteCase{"OPTIONS", "/cast/3", "/cast/**", {{"**", "3"}}}, RouteCase{"OPTIONS", "/cast", std::nullopt, {}},
        RouteCase{"OPTIONS", "/video/3", std::nullopt, {}}, RouteCase{"HEAD", "/video/3", "/video/:id", {{"id", "3"}}},
        RouteCase{"GET", "/video/3?start=10", "/video/:id", {{"id", "3"}}},
        RouteCase{"GET", "/icon/tv%3Aone.png", "/icon/:name", {{"name", "tv:one.png"}}},
        RouteCase{"POST", "/video/3", std::nullopt, {}}, RouteCase{"GET", "/content/control", std::nullopt, {}},
        RouteCase{"GET", "/video/3/more", std::nullopt, {}}, RouteCase{"GET", "/cast/3/a/b", std::nullopt, {}},
        RouteCase{"GET", "/", std::nullopt, {}}));

TEST(MediaServerRoutes, AreRegisteredInTableOrderWithTheDefaultBodyLimit) {
    const auto router = mediaServerRouter();
    // Equal sizes are asserted first, so one index is valid in both lists below. Comparing by
    // position makes the order of registration part of the check.
    ASSERT_EQ(router.routes().size(), mediaServerRoutes.size());
    for (std::size_t index = 0; index < mediaServerRoutes.size(); ++index) {
        const auto& route = router.routes()[index];
        EXPECT_EQ(route.method, mediaServerRoutes[index].method);
        EXPECT_EQ(route.pattern, mediaServerRoutes[index].pattern);
        EXPECT_EQ(route.options.bodyMode, HttpBodyMode::collect);
        EXPECT_EQ(route.options.bodyLimit, 16u * 1024) << "POST bodies over 16 KiB are refused before the handler";
    }
}

// Gives the status a client would see: 404 without a route, the response's own status, or that of
// an HttpError the handler throws. Other exceptions leave through get() and fail the test.
unsigned statusOf(const HttpRouter& router, const std::string& method, const std::string& path) {
    auto request = HttpRequest::make(method, path);
    const auto match = router.match(method, request.segments);
    if (!match)
        return 404;
    // The handler reads its identifier from the request, so the captured parameters must be in
    // place before it is called.
    request.parameters = match->parameters;
    boost::asio::io_context io;
    auto response = boost::asio::co_spawn(io, match->route->handler(request), boost::asio::use_future);
    // Returns once the coroutine has ended, which makes the future ready. Calling get() first
    // would wait for good, since nothing else runs this context.
    io.run();
    try {
        return response.get().status;
    } catch (const HttpError& error) {
        return error.status();
    }
}

TEST(MediaServerRoutes, PlaceholdersCheckTheVideoIdentifierAndNameTheRoute) {
    const auto router = mediaServerRouter();
    EXPECT_EQ(statusOf(router, "GET", "/video/abc"), 404u);
    EXPECT_EQ(statusOf(router, "GET", "/cast/x1/file"), 404u);
    // Twenty nines exceed even an unsigned 64-bit number, whose largest value is
    // 18446744073709551615.
    EXPECT_EQ(statusOf(router, "GET", "/video/99999999999999999999"), 404u) << "too large for an identifier";
    EXPECT_EQ(statusOf(router, "GET", "/video/3"), 501u);
    EXPECT_EQ(statusOf(router, "HEAD", "/video/3"), 501u);
    EXPECT_EQ(statusOf(router, "OPTIONS", "/video/3"), 404u);
    EXPECT_EQ(statusOf(router, "GET", "/photo/abc"), 501u) << "only video identifiers are numbers";
}

// One route gets a handler and the others must keep their placeholders, as the 501 for /listen/7
// shows. The lambda may refer to the local string because statusOf runs the coroutine to its end
// before it returns.
TEST(MediaServerRoutes, GivenHandlersReplaceThePlaceholders) {
    HttpRouter router;
    std::string sawMethod;
    registerMediaServerRoutes(
        router, {{MediaServerRoute::video, [&](HttpRequest& request) -> boost::asio::awaitable<HttpResponse> {
                      sawMethod = request.method;
                      co_return HttpResponse(200);
                  }}});
    EXPECT_EQ(statusOf(router, "HEAD", "/video/7"), 200u);
    EXPECT_EQ(sawMethod, "HEAD") << "the handler tells HEAD from GET";
    EXPECT_EQ(statusOf(router, "GET", "/listen/7"), 501u);
}

}  // namespace
}  // namespace vistagon::server
