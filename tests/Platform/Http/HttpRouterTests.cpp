/*
 * Checks how a request target is split into path, segments and query, and how HttpRouter chooses a
 * route from the method and those segments. HttpRequest::make does the splitting and decoding
 * first, and the router then compares finished segments, so the table test covers both steps
 * together. The chosen route is recognised by its pattern or method; the handlers are placeholders
 * that no test runs. A last test covers the header collection, whose names ignore case.
 */
#include <gtest/gtest.h>

#include "Platform/Http/HttpRequest.h"
#include "Platform/Http/HttpRouter.h"

namespace vistagon {
namespace {

// The argument is unused and only labels the route for the reader; the handlers are all alike.
HttpHandler named(std::string) {
    return [](HttpRequest&) -> boost::asio::awaitable<HttpResponse> { co_return HttpResponse(200); };
}

// The media server's table, in its registration order: a realistic mix of constants, parameters and "**".
HttpRouter mediaServerLikeRouter() {
    HttpRouter router;
    const std::vector<std::pair<std::string, std::string>> table = {
        {"GET", "/device.xml"},        {"GET", "/icon/:name"},
        {"GET", "/content.xml"},       {"GET", "/connection.xml"},
        {"POST", "/content/control"},  {"POST", "/connection/control"},
        {"GET", "/video/:id"},         {"GET", "/listen/hls/:stream"},
        {"GET", "/listen/:id"},        {"GET", "/subtitle/:id"},
        {"GET", "/photo/:name"},       {"GET", "/slideshow/:stream"},
        {"GET", "/hls/:stream"},       {"GET", "/cast/:id/index.m3u8"},
        {"GET", "/cast/:id/file"},     {"GET", "/cast/:id/subtitles.vtt"},
        {"GET", "/cast/:id/:segment"}, {"OPTIONS", "/cast/**"},
    };
    for (const auto& [method, pattern] : table)
        router.add(method, pattern, named(pattern));
    return router;
}

// One request and the route it should reach. The parameters are compared as a whole map, so a
// surplus entry fails as well as a missing one.
struct MatchCase {
    std::string method;
    std::string target;
    std::string pattern;  // empty: no route
    std::map<std::string, std::string, std::less<>> parameters;
};

TEST(HttpRouter, MatchesByPrecedenceNotByOrder) {
    const auto router = mediaServerLikeRouter();
    // Several targets fit more than one pattern. GET /cast/3/index.m3u8 fits both
    // /cast/:id/index.m3u8 and /cast/:id/:segment, and the constant wins; segment5.ts equals no
    // constant there, so :segment takes it. "**" needs at least one segment, which is why OPTIONS
    // /cast and /cast/ find nothing. HEAD falls back to a GET route, while POST on a path that has
    // only a GET route finds none.
    const std::vector<MatchCase> cases = {
        {"GET", "/device.xml", "/device.xml", {}},
        {"GET", "/cast/3/index.m3u8", "/cast/:id/index.m3u8", {{"id", "3"}}},
        {"GET", "/cast/3/segment5.ts", "/cast/:id/:segment", {{"id", "3"}, {"segment", "segment5.ts"}}},
        {"GET", "/cast/7/file", "/cast/:id/file", {{"id", "7"}}},
        {"GET", "/cast/7/subtitles.vtt", "/cast/:id/subtitles.vtt", {{"id", "7"}}},
        {"OPTIONS", "/cast/3/index.m3u8", "/cast/**", {{"**", "3/index.m3u8"}}},
        {"OPTIONS", "/cast/3", "/cast/**", {{"**", "3"}}},
        {"OPTIONS", "/cast", "", {}},
        {"OPTIONS", "/cast/", "", {}},
        {"OPTIONS", "/video/3", "", {}},
        {"HEAD", "/video/3", "/video/:id", {{"id", "3"}}},
        {"GET", "/video/abc", "/video/:id", {{"id", "abc"}}},
        {"GET", "/video/3/extra", "", {}},
        {"GET", "/video", "", {}},
        {"POST", "/video/3", "", {}},
        {"GET", "/listen/hls/x", "/listen/hls/:stream", {{"stream", "x"}}},
        {"GET", "/listen/12", "/listen/:id", {{"id", "12"}}},
        // No route ends at the constant: the parameter takes the segment.
        {"GET", "/listen/hls", "/listen/:id", {{"id", "hls"}}},
        {"POST", "/content/control", "/content/control", {}},
        {"GET", "/content/control", "", {}},
        {"GET", "/", "", {}},
        // Query strings play no part; parameters are percent-decoded; empty segments are dropped.
        {"GET", "/video/5?x=1", "/video/:id", {{"id", "5"}}},
        {"GET", "/icon/a%20b.png", "/icon/:name", {{"name", "a b.png"}}},
        {"GET", "//photo//uuid%3A1234", "/photo/:name", {{"name", "uuid:1234"}}},
        {"GET", "http://192.168.1.2:8200/hls/7?t=1", "/hls/:stream", {{"stream", "7"}}},
    };
    for (const auto& testCase : cases) {
        // Names the failing row in the test output, as all rows share the same assertions.
        SCOPED_TRACE(testCase.method + " " + testCase.target);
        const auto request = HttpRequest::make(testCase.method, testCase.target);
        const auto match = router.match(request.method, request.segments);
        if (testCase.pattern.empty()) {
            EXPECT_FALSE(match.has_value());
            // There is no match to look into, so the checks below must be skipped.
            continue;
        }
        ASSERT_TRUE(match.has_value());
        EXPECT_EQ(match->route->pattern, testCase.pattern);
        EXPECT_EQ(match->parameters, testCase.parameters);
    }
}

TEST(HttpRouter, PrecedenceHoldsWhateverTheRegistrationOrder) {
    HttpRouter router;
    router.get("/a/**", named("rest"));
    router.get("/a/:x/c", named("param"));
    router.get("/a/b/:y", named("constant"));
    router.get("/a/:x/:y", named("second param"));
    // /a/b/c fits all four patterns. The constant b in the second segment decides for /a/b/:y,
    // although /a/:x/c has a constant further on: earlier segments weigh more. /a/z is too short
    // and /a/z/d/e too long for the three-segment patterns, which leaves "**".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/b/c", "/a/b/:y"}, {"/a/z/c", "/a/:x/c"}, {"/a/z/d", "/a/:x/:y"}, {"/a/z", "/a/**"}, {"/a/z/d/e", "/a/**"},
    };
    for (const auto& [target, pattern] : cases) {
        const auto request = HttpRequest::make("GET", target);
        const auto match = router.match("GET", request.segments);
        ASSERT_TRUE(match) << target;
        EXPECT_EQ(match->route->pattern, pattern) << target;
    }
}

TEST(HttpRouter, HeadRouteBeatsGetAndFirstRegisteredWinsAmongEquals) {
    HttpRouter router;
    router.get("/x/:a", named("first"));
    router.get("/x/:b", named("second"));
    router.add("HEAD", "/y", named("head"));
    router.get("/y", named("get"));
    auto match = router.match("GET", {"x", "1"});
    ASSERT_TRUE(match);
    EXPECT_EQ(match->route->pattern, "/x/:a");
    // The two patterns differ just in the parameter's name, so the name shows which one was used.
    EXPECT_EQ(match->parameters.count("a"), 1U);
    match = router.match("HEAD", {"y"});
    ASSERT_TRUE(match);
    // Both routes have the pattern /y, so only the method tells them apart.
    EXPECT_EQ(match->route->method, "HEAD");
}

TEST(HttpRouter, RestOnlyAtTheEnd) {
    HttpRouter router;
    // The mistake is reported at registration, before any request is matched.
    EXPECT_THROW(router.get("/a/**/b", named("bad")), std::invalid_argument);
}

TEST(HttpRequest, TargetParsing) {
    auto request = HttpRequest::make("GET", "/subtitle/12?lang=de&x&name=a%26b+c&=v#frag");
    EXPECT_EQ(request.path, "/subtitle/12");
    EXPECT_EQ(request.segments, (std::vector<std::string>{"subtitle", "12"}));
    EXPECT_EQ(request.queryValue("lang"), "de");
    EXPECT_EQ(request.queryValue("x"), "");
    // The query is split at "&" before it is decoded, so the escaped %26 stays part of the value.
    // A plus sign is kept and does not become a space.
    EXPECT_EQ(request.queryValue("name"), "a&b+c");
    EXPECT_EQ(request.queryValue(""), "v");
    // The fragment after "#" belongs to neither the query nor the path.
    EXPECT_FALSE(request.queryValue("frag"));

    request = HttpRequest::make("GET", "http://host");
    EXPECT_EQ(request.path, "/");
    EXPECT_TRUE(request.segments.empty());

    // Broken escapes stay as they came; a decoded "/" stays inside its segment.
    request = HttpRequest::make("GET", "/a%2Fb/%zz/%4/%");
    EXPECT_EQ(request.segments, (std::vector<std::string>{"a/b", "%zz", "%4", "%"}));
}

TEST(HttpHeaders, NamesIgnoreCase) {
    HttpHeaders headers;
    headers.add("Range", "bytes=0-1");
    headers.add("X-A", "1");
    headers.add("x-a", "2");
    EXPECT_EQ(headers.get("RANGE"), "bytes=0-1");
    headers.set("X-a", "3");
    // Of the three entries added, Range and a single X-A are left: set replaces both earlier
    // values, whatever the case of their names.
    EXPECT_EQ(headers.size(), 2U);
    EXPECT_EQ(headers.get("x-A"), "3");
    headers.remove("range");
    EXPECT_FALSE(headers.contains("Range"));
}

}  // namespace
}  // namespace vistagon
