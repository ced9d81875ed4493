/*
 * Serves made-up HLS playlists from a loopback HTTP server, so that playback tests have a link to
 * relay without any outside host.
 */
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Platform/Http/HttpRouter.h"
#include "tests/support/LoopbackHttp.h"

namespace vistagon::test {

/// HLS playlists on loopback: "vod.m3u8" ends (4,000 s in 10 s segments), "live.m3u8" does not.
class PlaylistOrigin {
public:
    PlaylistOrigin() {
        auto router = std::make_shared<HttpRouter>();
        router->get("/:name", [](HttpRequest& request) -> boost::asio::awaitable<HttpResponse> {
            const std::string name(request.parameter("name").value_or(""));
            std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n";
            // 400 segments of 10 s make the 4,000 s of the recorded stream; a name other than
            // "vod.m3u8" gets three segments.
            const int segments = name == "vod.m3u8" ? 400 : 3;
            for (int segment = 0; segment < segments; ++segment)
                text += "#EXTINF:10,\ns" + std::to_string(segment) + ".ts\n";
            // In HLS this tag says that no segments will follow; without it a player takes the
            // playlist as live.
            if (name == "vod.m3u8")
                text += "#EXT-X-ENDLIST\n";
            HttpResponse response(200, std::move(text));
            response.headers.set("Content-Type", "application/vnd.apple.mpegurl");
            co_return response;
        });
        server_ = std::make_unique<LoopbackHttpServer>(router);
    }
    std::string url(const std::string& name) const { return server_->url("/" + name); }

private:
    // Owned here, so the origin must outlive the playback that reads from it.
    std::unique_ptr<LoopbackHttpServer> server_;
};

}  // namespace vistagon::test
