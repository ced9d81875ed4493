/*
 * Drives a running HttpServer with curl, ffprobe and raw sockets to check bodies that are sent or
 * received in pieces: file ranges, produced bodies and streamed uploads. The fixture's constructor
 * registers routes that each stand for one kind of body, and the tests start the server and talk
 * to those routes. Handlers and producers report through atomic counters and flags, which the
 * tests poll with eventually, because the server may finish its work after the client has its
 * answer. Most of the tests turn on what happens at the end of a body: whether the connection
 * stays usable, the producer stops and the release hook runs exactly once.
 */
#include <atomic>
#include <filesystem>
#include <fstream>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/Http/HttpError.h"
#include "Platform/Http/RequestBodyReader.h"
#include "Platform/Http/ResponseBodyWriter.h"
#include "tests/Platform/Http/HttpServerFixture.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {
namespace {

using boost::asio::awaitable;

// Just enough of the Range header for these tests: "bytes=first-" and "bytes=first-last".
std::pair<std::uint64_t, std::uint64_t> simpleRange(const HttpRequest& request, std::uint64_t size) {
    const auto header = request.header("Range");
    if (!header || !header->starts_with("bytes="))
        return {0, size - 1};
    const std::string value(header->substr(6));
    const auto dash = value.find('-');
    const std::uint64_t first = std::stoull(value.substr(0, dash));
    // With 300000 bytes, "299990-" has nothing after the dash and ends at 299999, which makes 10
    // bytes. A given end beyond the file is cut to its last byte.
    const std::uint64_t last =
        dash + 1 < value.size() ? std::min<std::uint64_t>(std::stoull(value.substr(dash + 1)), size - 1) : size - 1;
    // Happens when the range starts behind the end: "200-" on 100 bytes gives first 200 and last
    // 99.
    if (first > last)
        throw HttpError(416);
    return {first, last};
}

class HttpServerBodyTest : public HttpServerFixture {
protected:
    HttpServerBodyTest() {
        // A coroutine lambda reads its captures from the lambda object and not from its own frame,
        // so the stored handler has to outlive each call that is still running. The same holds for
        // the producers below.
        router_->get("/file/:name", [this](HttpRequest& request) -> awaitable<HttpResponse> {
            ++fileRequests_;
            auto file = HttpOpenFile::open(folder_ / std::string(*request.parameter("name")));
            if (!file)
                throw HttpError(404);
            const auto size = file->size();
            const auto [first, last] = simpleRange(request, size);
            HttpResponse response(request.header("Range") ? 206 : 200);
            // Set after the checks that can throw, so a 404 or 416 answer never counts as a
            // release.
            response.onRelease([this] { ++releases_; });
            response.headers.set("Accept-Ranges", "bytes");
            if (response.status == 206) {
                response.headers.set("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last)
                                                          + "/" + std::to_string(size));
            }
            response.body = HttpFileRange{file, first, last - first + 1};
            co_return response;
        });
        router_->get("/endless", [this](HttpRequest&) -> awaitable<HttpResponse> {
            HttpResponse response;
            response.onRelease([this] { ++releases_; });
            // Writes without end, so only an exception from write() can stop it. The missing
            // length (std::nullopt) means that the size is not known beforehand.
            response.body = HttpProducedBody{[this](ResponseBodyWriter& writer) -> awaitable<void> {
                                                 ++producers_;
                                                 const std::string chunk(64 * 1024, 'v');
                                                 try {
                                                     while (true)
                                                         co_await writer.write(chunk);
                                                 } catch (...) {
                                                     // Stored before the counter goes up: the test waits
                                                     // for producersStopped_ and then reads this flag
                                                     // without waiting again.
                                                     producerSawGone_ = writer.clientGone();
                                                     ++producersStopped_;
                                                     // Passed on so that the server also sees the body as
                                                     // broken off and not as complete.
                                                     throw;
                                                 }
                                             },
                                             std::nullopt};
            co_return response;
        });
        router_->get("/late", [this](HttpRequest& request) -> awaitable<HttpResponse> {
            HttpResponse response;
            // Set before the pause and before the possible throw, so the hook is already in place
            // when the client leaves early or the handler fails, even if this response is never
            // returned.
            response.onRelease([this] { ++releases_; });
            boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(300));
            co_await pause.async_wait(boost::asio::use_awaitable);
            if (request.queryValue("fail"))
                throw HttpError(503);
            response.body = HttpProducedBody{[this](ResponseBodyWriter& writer) -> awaitable<void> {
                                                 ++producers_;
                                                 co_await writer.write("12345");
                                             },
                                             5};
            // The producer writes the 5 bytes that the length above announces, so this body is
            // complete.
            co_return response;
        });
        router_->get("/waiting", [this](HttpRequest&) -> awaitable<HttpResponse> {
            HttpResponse response;
            response.body = HttpProducedBody{
                [this](ResponseBodyWriter& writer) -> awaitable<void> {
                    co_await writer.write("first");
                    // Like waiting for a converter's next output: only the
                    // disconnect can end this wait in time.
                    boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
                    // Set just before the wait begins, so that the test can hold the client's
                    // connection open until then.
                    waiting_ = true;
                    // as_tuple hands the cancellation over as an error code. Without it the wait
                    // would throw and the next line would not run.
                    const auto [error] = co_await wait.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
                    // True only if the wait was cut short and the writer already knows that the
                    // client has gone; a timer that simply ran out leaves it false.
                    waitEnded_ = error == boost::asio::error::operation_aborted && writer.clientGone();
                },
                std::nullopt};
            co_return response;
        });
        router_->get("/short", [](HttpRequest&) -> awaitable<HttpResponse> {
            HttpResponse response;
            // Announces 1000 bytes but writes 9, so the promised length cannot be met.
            response.body = HttpProducedBody{
                [](ResponseBodyWriter& writer) -> awaitable<void> { co_await writer.write("only this"); }, 1000};
            co_return response;
        });
        router_->add(
            "POST", "/upload",
            [this](HttpRequest& request) -> awaitable<HttpResponse> {
                ++uploads_;
                // Closed when the coroutine's locals are destroyed, before the server gets the
                // response. A client that has the answer can therefore rely on the complete file,
                // and the tests read it right away. Opening it also empties what an earlier upload
                // left.
                std::ofstream out(folder_ / "received", std::ios::binary);
                std::vector<char> buffer(100000);
                // A read of 0 bytes marks the end of the body. Each read may fill just part of the
                // buffer, so only the bytes it reports are written.
                while (const auto got = co_await request.bodyReader->read(buffer))
                    out.write(buffer.data(), got);
                co_return HttpResponse::text(200, std::to_string(request.bodyReader->bytesRead()));
            },
            HttpRouteOptions{HttpBodyMode::stream, 64 * 1024 * 1024});
    }

    TemporaryFolder folder_;
    // Atomic because the server's side changes them while the test thread reads them.
    std::atomic<int> fileRequests_{0};
    std::atomic<int> releases_{0};
    std::atomic<int> producers_{0};
    std::atomic<int> producersStopped_{0};
    std::atomic<bool> producerSawGone_{false};
    std::atomic<int> uploads_{0};
    std::atomic<bool> waitEnded_{false};
    std::atomic<bool> waiting_{false};
};

TEST_F(HttpServerBodyTest, ServesFileRangesToCurl) {
    // The letters repeat every 23 bytes, so a range that starts a few bytes off gives different
    // text.
    std::string contents;
    for (int index = 0; index < 300000; ++index)
        contents.push_back(static_cast<char>('a' + index % 23));
    writeFile(folder_ / "data.bin", contents);
    startServer();
    auto result = runCommand("curl -s --max-time 30 " + url("/file/data.bin"));
    EXPECT_EQ(result.output, contents);
    // -D - prints the response head to the same output before the body, so the output must end
    // with a blank line and exactly the 1000 bytes asked for.
    result = runCommand("curl -s --max-time 30 -r 1000-1999 -D - " + url("/file/data.bin"));
    EXPECT_NE(result.output.find("HTTP/1.1 206"), std::string::npos);
    EXPECT_NE(result.output.find("Content-Range: bytes 1000-1999/300000"), std::string::npos);
    EXPECT_TRUE(result.output.ends_with("\r\n\r\n" + contents.substr(1000, 1000)));
    result = runCommand("curl -s --max-time 30 -r 299990- " + url("/file/data.bin"));
    EXPECT_EQ(result.output, contents.substr(299990));
    result = runCommand("curl -s --max-time 30 -I " + url("/file/data.bin"));
    EXPECT_NE(result.output.find("Content-Length: 300000"), std::string::npos) << result.output;
    EXPECT_EQ(runCommand("curl -s --max-time 30 -o /dev/null -w '%{http_code}' " + url("/file/none")).output, "404");
}

TEST_F(HttpServerBodyTest, FileBodiesKeepTheConnectionAndEndWithTheClient) {
    std::string contents;
    for (int index = 0; index < 16 * 1024 * 1024; ++index)
        contents.push_back(static_cast<char>(index * 13 % 241));
    writeFile(folder_ / "big.bin", contents);
    startServer();
    {
        // Pipelined ranges: each body is exactly its length and the next answer follows it.
        RawClient client(port());
        // The first range has 3000009 - 10 + 1 = 3000000 bytes and the last has 16777216 -
        // 16777000 = 216. Only the third request asks for a close, which lets readUntilClosed
        // collect all three answers.
        client.send("GET /file/big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=10-3000009\r\n\r\n"
                    "HEAD /file/big.bin HTTP/1.1\r\nHost: x\r\n\r\n"
                    "GET /file/big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=16777000-\r\nConnection: close\r\n\r\n");
        const auto reply = client.readUntilClosed();
        const auto firstBody = reply.find("\r\n\r\n") + 4;
        const auto head = reply.find("HTTP/1.1 200", firstBody);
        ASSERT_NE(head, std::string::npos);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of binary data on a
        // failure.
        EXPECT_TRUE(reply.substr(firstBody, head - firstBody) == contents.substr(10, 3000000));
        const auto third = reply.find("HTTP/1.1 206", head);
        ASSERT_NE(third, std::string::npos);
        // The blank line that ends the HEAD answer must be followed at once by the next status
        // line.
        EXPECT_EQ(reply.find("\r\n\r\n", head) + 4, third) << "HEAD sent a body";
        EXPECT_TRUE(reply.ends_with("\r\n\r\n" + contents.substr(16777000)));
    }
    // The HEAD request counts too: its response held the file although no body was sent.
    EXPECT_TRUE(eventually([&] { return releases_ == 3; }));
    {
        // The client leaves in the middle of a large body.
        RawClient client(port());
        client.send("GET /file/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_GE(client.readAtLeast(1024 * 1024).size(), 1024U * 1024U);
    }
    EXPECT_TRUE(eventually([&] { return releases_ == 4; }));
    {
        // The file shrinks while it is sent: the promised length cannot be kept, so the connection closes.
        RawClient client(port());
        client.send("GET /file/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_GE(client.readAtLeast(1024 * 1024).size(), 1024U * 1024U);
        // Cuts the 16 MiB file to 2 MiB after the answer has announced the full length.
        std::filesystem::resize_file(folder_ / "big.bin", 2 * 1024 * 1024);
        // This request did not ask for a close, so the end that the read waits for has to come
        // from the server.
        EXPECT_LT(client.readUntilClosed().size(), contents.size());
    }
    EXPECT_TRUE(eventually([&] { return releases_ == 5; }));
    // eventually is content as soon as the count is reached; the pause gives a wrong second
    // release time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(releases_, 5);
}

TEST_F(HttpServerBodyTest, FfprobeReadsAndSeeksOverHttp) {
    // testsrc makes 25 frames a second by default, so -g 25 puts a key frame at about every second
    // and gives the seek below a place to land near 3 s. The sine tone has no end of its own, so
    // -shortest stops it with the video.
    const auto made =
        runCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc=duration=5:size=320x240 -f lavfi -i sine "
                   "-shortest -g 25 -y "
                   + (folder_ / "clip.mp4").string() + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    startServer();
    const auto probed =
        runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + url("/file/clip.mp4"));
    ASSERT_EQ(probed.status, 0);
    EXPECT_NEAR(std::stod(probed.output), 5.0, 0.2);
    // The first probe has made requests too, so only the growth from here on belongs to the seek.
    const int before = fileRequests_;
    const auto seeked = runCommand("ffprobe -v error -read_intervals 3%+0.5 -select_streams v -show_entries "
                                   "frame=pts_time -of csv=p=0 "
                                   + url("/file/clip.mp4"));
    ASSERT_EQ(seeked.status, 0);
    ASSERT_FALSE(seeked.output.empty());
    // stod reads the first line only, the time of the first frame shown. A value near 0 would mean
    // that ffprobe started from the front.
    EXPECT_GE(std::stod(seeked.output), 2.5) << seeked.output;
    // An MP4 with its index at the end cannot be read front to back: ffprobe asked for ranges.
    EXPECT_GT(fileRequests_ - before, 1);
}

TEST_F(HttpServerBodyTest, ProducerStopsWhenTheClientLeaves) {
    startServer();
    {
        RawClient client(port());
        client.send("GET /endless HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_GE(client.readAtLeast(1024 * 1024).size(), 1024U * 1024U);
    }
    EXPECT_TRUE(eventually([&] { return producersStopped_ == 1; }));
    // Needs no waiting, because the producer sets this flag before it counts itself as stopped.
    EXPECT_TRUE(producerSawGone_);
    EXPECT_TRUE(eventually([&] { return releases_ == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(releases_, 1);
}

TEST_F(HttpServerBodyTest, ProducerWaitingForDataLearnsOfTheDisconnectAtOnce) {
    startServer();
    {
        RawClient client(port());
        client.send("GET /waiting HTTP/1.1\r\nHost: x\r\n\r\n");
        // The answer has to arrive while the producer is still running, so the server may not hold
        // it back until the body is done.
        EXPECT_NE(client.readAtLeast(1).find("HTTP/1.1 200"), std::string::npos);
        ASSERT_TRUE(eventually([&] { return waiting_.load(); }));  // the client leaves only while the producer waits
    }
    // The timer runs for an hour, so within the time of this test only a cancellation can end the
    // wait.
    EXPECT_TRUE(eventually([&] { return waitEnded_.load(); }));
}

TEST_F(HttpServerBodyTest, ReleaseRunsOnceOnEveryPath) {
    startServer();
    {
        // The client leaves while the handler still works, before the body starts.
        RawClient client(port());
        // The client goes out of scope right after sending, while the handler is still in its 300
        // ms pause.
        client.send("GET /late HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    EXPECT_TRUE(eventually([&] { return releases_ == 1; }));
    // The handler throws after it took the resource.
    EXPECT_EQ(runCommand("curl -s --max-time 30 -o /dev/null -w '%{http_code}' '" + url("/late?fail=1") + "'").output,
              "503");
    EXPECT_TRUE(eventually([&] { return releases_ == 2; }));
    // HEAD: no producer at all, the release still runs.
    const int producersBefore = producers_;
    auto result = runCommand("curl -s --max-time 30 -I " + url("/endless"));
    EXPECT_NE(result.output.find("HTTP/1.1 200"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return releases_ == 3; }));
    // Read after the release, when the server is done with the response, so a producer that was
    // started would have been counted.
    EXPECT_EQ(producers_, producersBefore);
    // A complete body.
    EXPECT_EQ(runCommand("curl -s --max-time 30 " + url("/late")).output, "12345");
    EXPECT_TRUE(eventually([&] { return releases_ == 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(releases_, 4);
}

TEST_F(HttpServerBodyTest, ShortProducerClosesTheConnection) {
    startServer();
    RawClient client(port());
    client.send("GET /short HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto reply = client.readUntilClosed();
    EXPECT_NE(reply.find("Content-Length: 1000"), std::string::npos);
    // The 9 bytes arrive without any filling, and the close tells the client that the other 991
    // will not come. On an open connection it would take the next answer for the rest of this
    // body.
    EXPECT_TRUE(reply.ends_with("only this"));
}

TEST_F(HttpServerBodyTest, StreamsAnUploadToTheHandler) {
    std::string contents;
    for (int index = 0; index < 5 * 1024 * 1024; ++index)
        contents.push_back(static_cast<char>(index * 7 % 251));
    writeFile(folder_ / "upload.bin", contents);
    startServer();
    // The first header makes curl wait for the server's go-ahead before it sends the body; the
    // second makes it send chunks without a Content-Length. In both cases the handler must count
    // and store the bare content, without the chunk framing.
    for (const std::string extra : {"-H 'Expect: 100-continue'", "-H 'Transfer-Encoding: chunked'"}) {
        const auto result = runCommand("curl -s --max-time 60 " + extra + " --data-binary @"
                                       + (folder_ / "upload.bin").string() + " " + url("/upload"));
        EXPECT_EQ(result.output, std::to_string(contents.size())) << extra;
        EXPECT_TRUE(readFile(folder_ / "received") == contents) << extra;
    }
    EXPECT_EQ(uploads_, 2);
}

// A body that comes partly with its head and the rest in pieces is read whole, and not a byte further: the next
// request, sent right behind it, is answered on the same connection.
TEST_F(HttpServerBodyTest, AnUploadReadsExactlyItsBodyAndTheConnectionGoesOn) {
    // 13 and 256 share no factor, so all byte values occur, among them zero bytes and line ends
    // that must not be taken for the end of anything.
    std::string contents;
    for (int index = 0; index < 300000; ++index)
        contents.push_back(static_cast<char>(index * 13 % 256));
    startServer();
    RawClient client(port());
    client.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(contents.size()) + "\r\n\r\n"
                + contents.substr(0, 10));
    client.send(std::string_view(contents).substr(10, 150000));
    // 10 and 150000 bytes have gone out, so this sends the last 149990 together with the next
    // request. If the upload read further than its length, it would swallow the start of that
    // request.
    client.send(contents.substr(150010) + "GET /file/received HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const auto replies = client.readUntilClosed();
    EXPECT_TRUE(replies.starts_with("HTTP/1.1 200 OK\r\n")) << replies.substr(0, 200);
    // The upload answers with its byte count, 300000, and the next status line must follow
    // directly.
    EXPECT_NE(replies.find("\r\n\r\n300000HTTP/1.1 200 OK\r\n"), std::string::npos) << replies.substr(0, 400);
    // The second request fetches the file that the upload has just written, so this compares the
    // stored bytes with those sent.
    EXPECT_TRUE(replies.ends_with("\r\n\r\n" + contents));
    EXPECT_EQ(uploads_, 1);
}

}  // namespace
}  // namespace vistagon::test
