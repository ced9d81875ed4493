// The media server's route table behind the real HTTP server, asked by our client and by curl.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/Http/FileRangeResponse.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/Http/HttpServer.h"
#include "VistagonServer/Server/MediaServerRoutes.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/TestSupport.h"

namespace vistagon::server {
namespace {

namespace asio = boost::asio;

// Each test builds its own server on a fresh folder. Two routes get real handlers; the others keep
// their placeholders. The handlers reach the counter and the path through this, so the server is
// declared last: members are destroyed in reverse order and it goes first.
class MediaServerOverHttp : public testing::Test {
protected:
    MediaServerOverHttp() {
        file_ = folder_ / "movie.mp4";
        std::string bytes;
        // The alphabet repeats every 26 bytes, so the letter at an offset is known without reading
        // the file: offset 26 is 'a' again, and 999 is 'l' (999 % 26 = 11).
        for (int index = 0; index < 1000; ++index)
            bytes += static_cast<char>('a' + index % 26);
        test::writeFile(file_, bytes);
        auto router = std::make_shared<HttpRouter>();
        MediaServerHandlers handlers;
        // Echoes the size of the body it received, so a test can tell how many bytes arrived as
        // well as whether the handler ran.
        handlers[MediaServerRoute::contentControl] = [this](HttpRequest& request) -> asio::awaitable<HttpResponse> {
            ++controlCalls_;
            co_return HttpResponse::text(200, std::to_string(request.body.size()));
        };
        // The identifier is read for its check alone; whatever video is asked for, the same test
        // file is served.
        handlers[MediaServerRoute::castFile] = [this](HttpRequest& request) -> asio::awaitable<HttpResponse> {
            (void)videoIdentifier(request);
            co_return fileRangeResponse(request, file_, "video/mp4");
        };
        registerMediaServerRoutes(*router, handlers);
        server_ = std::make_unique<test::LoopbackHttpServer>(router);
    }

    std::string url(const std::string& path) const { return server_->url(path); }

    HttpClientResponse send(HttpClientRequest request) { return test::sendHttp(std::move(request)); }

    int status(HttpClientRequest request) { return send(std::move(request)).status; }

    test::TemporaryFolder folder_;
    std::filesystem::path file_;
    std::atomic<int> controlCalls_{0};
    std::unique_ptr<test::LoopbackHttpServer> server_;
};

TEST_F(MediaServerOverHttp, RoutesAsTheTableSays) {
    const auto segment = send(HttpClientRequest::get(url("/cast/3/segment5.ts")));
    EXPECT_EQ(segment.status, 501);
    EXPECT_EQ(segment.body, "GET /cast/:id/:segment is not served yet.");
    EXPECT_EQ(send(HttpClientRequest::get(url("/cast/3/index.m3u8"))).body,
              "GET /cast/:id/index.m3u8 is not served yet.");
    // This path does match /video/:id and gets its 404 from the identifier check, while
    // /nothing/here below matches no route.
    EXPECT_EQ(status(HttpClientRequest::get(url("/video/abc"))), 404);
    EXPECT_EQ(status(HttpClientRequest::head(url("/video/3"))), 501);
    EXPECT_EQ(status(HttpClientRequest::get(url("/nothing/here"))), 404);
    // OPTIONS has a route under /cast and so reaches a placeholder; /video has none and ends in
    // 404.
    EXPECT_EQ(test::curlStatus("-X OPTIONS " + url("/cast/3/index.m3u8")), "501");
    EXPECT_EQ(test::curlStatus("-X OPTIONS " + url("/video/3")), "404");
}

TEST_F(MediaServerOverHttp, APostBodyOverSixteenKiBIsRefusedBeforeTheHandler) {
    // The limit is inclusive: 16 * 1024 = 16384 bytes pass, and 16385 are refused with 413.
    const auto fits = send(HttpClientRequest::post(url("/content/control"), {}, std::string(16 * 1024, 'x')));
    EXPECT_EQ(fits.status, 200);
    EXPECT_EQ(fits.body, "16384");
    EXPECT_EQ(status(HttpClientRequest::post(url("/content/control"), {}, std::string(16 * 1024 + 1, 'x'))), 413);
    // Still one, from the body that fitted: the refused request did not get as far as the handler.
    EXPECT_EQ(controlCalls_, 1);
}

TEST_F(MediaServerOverHttp, ServesAFileByRange) {
    const auto whole = send(HttpClientRequest::get(url("/cast/3/file")));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, test::readFile(file_));
    EXPECT_EQ(whole.headers.get("Accept-Ranges"), "bytes");

    HttpHeaders range;
    // Both ends of a byte range count, so 26-51 is 51 - 26 + 1 = 26 bytes, exactly the second run
    // of the alphabet.
    range.set("Range", "bytes=26-51");
    const auto partial = send(HttpClientRequest::get(url("/cast/3/file"), range));
    EXPECT_EQ(partial.status, 206);
    EXPECT_EQ(partial.body, "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(partial.headers.get("Content-Range"), "bytes 26-51/1000");

    // The last byte is at 999, so a range from 2000 holds nothing. The refusal still tells the
    // client the size, with * in place of the range.
    range.set("Range", "bytes=2000-");
    const auto refused = send(HttpClientRequest::get(url("/cast/3/file"), range));
    EXPECT_EQ(refused.status, 416);
    EXPECT_EQ(refused.headers.get("Content-Range"), "bytes */1000");
    EXPECT_EQ(refused.body, "");
}

}  // namespace
}  // namespace vistagon::server
