// Feeds bytes to the request parser as the server configures it, then routes what it parsed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Platform/Http/HttpRequestParser.h"
#include "Platform/Http/HttpRouter.h"

namespace {

// Holds a fixed route table that parsed requests are matched against. The table is built on the
// first call and shared by later inputs, so it must not change between runs. A match lends its
// parameters to the request, which is then queried by name.
const vistagon::HttpRouter& router() {
    static const vistagon::HttpRouter table = [] {
        vistagon::HttpRouter routes;
        // Matching never calls a handler.
        const vistagon::HttpHandler none;
        routes.get("/video/:id", none);
        routes.get("/cast/:id/index.m3u8", none);
        // A path such as /cast/7/index.m3u8 fits this pattern and the one above, so overlapping
        // routes are covered.
        routes.get("/cast/:id/:segment", none);
        routes.add("OPTIONS", "/cast/**", none);
        routes.post("/content/control", none);
        return routes;
    }();
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto request = vistagon::parseHttpRequest(bytes, 4096, 16 * 1024)) {
        if (const auto match = router().match(request->method, request->segments)) {
            // Parameters come from the match, so they have to be stored before the lookup. Routes
            // without an id exercise the missing name.
            request->parameters = match->parameters;
            (void)request->parameter("id");
        }
        (void)request->queryValue("q");
        (void)request->header("Range");
    }
    return 0;
}
