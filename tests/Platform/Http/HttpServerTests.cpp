#include <atomic>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/Http/HttpError.h"
#include "Platform/Http/ResponseBodyWriter.h"
#include "tests/Platform/Http/HttpServerFixture.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {
namespace {

using boost::asio::awaitable;

class HttpServerTest : public HttpServerFixture {
protected:
    HttpServerTest() {
        router_->get("/hello", [this](HttpRequest& request) -> awaitable<HttpResponse> {
            seenMethod_ = request.method;
            auto response = HttpResponse::text(200, "hello " + request.remoteAddress);
            response.headers.set("X-Id", std::string(request.parameter("id").value_or("")));
            co_return response;
        });
        router_->get("/item/:id", [](HttpRequest& request) -> awaitable<HttpResponse> {
            co_return HttpResponse::text(200, std::string(*request.parameter("id")) + "|"
                                                  + std::string(request.queryValue("q").value_or("-")));
        });
        router_->get("/missing", [](HttpRequest&) -> awaitable<HttpResponse> { throw HttpError(503); });
        router_->get("/broken",
                     [](HttpRequest&) -> awaitable<HttpResponse> { throw std::runtime_error("handler failed"); });
        router_->post("/echo", [this](HttpRequest& request) -> awaitable<HttpResponse> {
            ++posts_;
            co_return HttpResponse::text(200, request.body);
        });
        router_->get("/chunked", [](HttpRequest&) -> awaitable<HttpResponse> {
            HttpResponse response;
            response.body = HttpProducedBody{[](ResponseBodyWriter& writer) -> awaitable<void> {
                                                 for (int index = 0; index < 100; ++index) {
                                                     const std::string chunk(1000, char('a' + index % 26));
                                                     co_await writer.write(chunk);
                                                 }
                                             },
                                             std::nullopt};
            co_return response;
        });
    }

    std::string seenMethod_;
    std::atomic<int> posts_{0};
};

TEST_F(HttpServerTest, AnswersCurlWithStatusesAndHeaders) {
    startServer();
    struct Case {
        std::string arguments;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {url("/hello"), "200 hello 127.0.0.1"},
        {url("/item/a%3Ab?q=x%20y"), "200 a:b|x y"},
        {url("/nothing"), "404 Not Found"},
        {url("/missing"), "503 Service Unavailable"},
        {url("/broken"), "500 Internal Server Error"},
        {"-X OPTIONS " + url("/hello"), "404 Not Found"},
        {"--data-binary abc " + url("/echo"), "200 abc"},
        {"--http1.0 " + url("/hello"), "200 hello 127.0.0.1"},
        {"-H 'Host:' " + url("/hello"), "200 hello 127.0.0.1"},
        {"--request-target http://example.com/item/7 " + url("/"), "200 7|-"},
    };
    for (const auto& testCase : cases) {
        const auto result = runCommand("curl -s --max-time 30 -w ' %{http_code}' " + testCase.arguments);
        // Body first, status last; reorder to "status body" for the comparison.
        const auto space = result.output.rfind(' ');
        ASSERT_NE(space, std::string::npos) << testCase.arguments;
        EXPECT_EQ(result.output.substr(space + 1) + " " + result.output.substr(0, space), testCase.expected)
            << testCase.arguments;
    }
}

TEST_F(HttpServerTest, HeadIsAnsweredByTheGetRouteWithoutBody) {
    startServer();
    const auto result = runCommand("curl -s --max-time 30 -I " + url("/hello"));
    EXPECT_NE(result.output.find("HTTP/1.1 200 OK"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Content-Length: 15"), std::string::npos) << result.output;
    EXPECT_EQ(seenMethod_, "HEAD");

    // On the wire: headers only, and the connection stays usable for the next request.
    RawClient client(port());
    client.send("HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\nGET /hello HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n");
    const auto bytes = client.readUntilClosed();
    const auto second = bytes.find("HTTP/1.1 200", 1);
    ASSERT_NE(second, std::string::npos) << bytes;
    EXPECT_EQ(bytes.substr(second - 4, 4), "\r\n\r\n");
    EXPECT_TRUE(bytes.ends_with("hello 127.0.0.1"));
}

TEST_F(HttpServerTest, ChunkedForHttp11AndClosedForHttp10) {
    startServer();
    auto result = runCommand("curl -s --max-time 30 -D - " + url("/chunked"));
    EXPECT_NE(result.output.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_EQ(result.output.size() - result.output.find("\r\n\r\n") - 4, 100000U);

    result = runCommand("curl -s --max-time 30 --http1.0 -D - " + url("/chunked"));
    EXPECT_EQ(result.output.find("Transfer-Encoding"), std::string::npos);
    EXPECT_NE(result.output.find("Connection: close"), std::string::npos);
    EXPECT_EQ(result.output.size() - result.output.find("\r\n\r\n") - 4, 100000U);
}

TEST_F(HttpServerTest, KeepAliveReusesTheConnection) {
    startServer();
    const auto result = runCommand("curl -s --max-time 30 -o /dev/null -o /dev/null -o /dev/null -w '%{num_connects}' "
                                   + url("/hello") + " " + url("/chunked") + " " + url("/nothing"));
    EXPECT_EQ(result.output, "100");
    const auto http10 = runCommand("curl -s --max-time 30 --http1.0 -H 'Connection: keep-alive' -o /dev/null "
                                   "-o /dev/null -w '%{num_connects}' "
                                   + url("/hello") + " " + url("/hello"));
    EXPECT_EQ(http10.output, "10");
}

TEST_F(HttpServerTest, ServesManyClientsAtOnce) {
    startServer();
    std::string urls;
    for (int index = 0; index < 200; ++index)
        urls += " -o /dev/null " + url("/chunked");
    const auto result = runCommand("curl -s --max-time 60 --parallel --parallel-max 100 -w '%{http_code}\\n'" + urls);
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 200);
    EXPECT_EQ(result.output.find_first_not_of("200\n"), std::string::npos) << result.output;
}

TEST_F(HttpServerTest, RefusesABodyOverTheLimitBeforeTheHandler) {
    startServer();
    TemporaryFolder folder;
    writeFile(folder / "big", std::string(16 * 1024 + 1, 'x'));
    writeFile(folder / "fits", std::string(16 * 1024, 'x'));
    auto result = runCommand("curl -s --max-time 30 -o /dev/null -w '%{http_code}' --data-binary @"
                             + (folder / "big").string() + " " + url("/echo"));
    EXPECT_EQ(result.output, "413");
    // Chunked, so the size is only known while reading.
    result = runCommand("curl -s --max-time 30 -o /dev/null -w '%{http_code}' -H 'Transfer-Encoding: chunked' "
                        "--data-binary @"
                        + (folder / "big").string() + " " + url("/echo"));
    EXPECT_EQ(result.output, "413");
    EXPECT_EQ(posts_.load(), 0);
    result = runCommand("curl -s --max-time 30 -o /dev/null -w '%{http_code}' --data-binary @"
                        + (folder / "fits").string() + " " + url("/echo"));
    EXPECT_EQ(result.output, "200");
    EXPECT_EQ(posts_.load(), 1);
}

TEST_F(HttpServerTest, BadInputGetsAnAnswerOrAClose) {
    configuration_.headerLimit = 4096;
    startServer();
    struct Case {
        std::string name;
        std::string bytes;
        std::string expectedStart;  // empty: only a close is expected
    };
    const std::vector<Case> cases = {
        {"garbage request line", "GARBAGE\r\n\r\n", "HTTP/1.1 400"},
        {"binary noise", std::string("\x16\x03\x01\x00\xff\x01\x00\x00\r\n\r\n", 12), "HTTP/1.1 400"},
        {"headers over the limit", "GET /hello HTTP/1.1\r\nX-Long: " + std::string(8000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431"},
        {"bad version", "GET /hello HTTP/9.9\r\n\r\n", "HTTP/1.1 400"},
        {"bad content length", "POST /echo HTTP/1.1\r\nContent-Length: -5\r\n\r\n", "HTTP/1.1 400"},
        {"bad chunk", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", ""},
        {"huge content length", "POST /echo HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", "HTTP/1.1 400"},
    };
    for (const auto& testCase : cases) {
        RawClient client(port());
        client.send(testCase.bytes);
        const auto reply = client.readUntilClosed();
        EXPECT_TRUE(reply.starts_with(testCase.expectedStart)) << testCase.name << ": " << reply.substr(0, 100);
    }
    // A body longer than its Content-Length: the rest is read as the next request, which is garbage.
    RawClient client(port());
    client.send("POST /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcdefgh\r\n\r\n");
    const auto reply = client.readUntilClosed();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
    EXPECT_NE(reply.find("\r\n\r\nabcHTTP/1.1 400"), std::string::npos) << reply;
    // The server still serves.
    EXPECT_EQ(runCommand("curl -s --max-time 30 " + url("/hello")).output, "hello 127.0.0.1");
}

TEST_F(HttpServerTest, SlowClientsAreCutOff) {
    configuration_.idleTimeout = std::chrono::milliseconds(300);
    configuration_.readTimeout = std::chrono::milliseconds(300);
    startServer();
    RawClient idle(port());
    RawClient slowloris(port());
    slowloris.send("GET /hello HTTP/1.1\r\nHost: x\r\n");
    // The drip outlasts every wait below: a server that restarts its timer on each header line never cuts it off.
    std::atomic<bool> dripping{true};
    std::thread drip([&] {
        while (dripping) {
            slowloris.send("X: y\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    RawClient slowBody(port());
    slowBody.send("POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nab");
    EXPECT_TRUE(idle.closedByServer(std::chrono::seconds(20)));
    EXPECT_TRUE(slowloris.closedByServer(std::chrono::seconds(20)));
    EXPECT_TRUE(slowBody.closedByServer(std::chrono::seconds(20)));
    dripping = false;
    drip.join();
    EXPECT_EQ(posts_.load(), 0);
}

TEST_F(HttpServerTest, BindErrorsAreDistinct) {
    startServer();
    HttpServerConfiguration taken;
    taken.port = port();
    HttpServer second(io_.get_executor(), router_, taken);
    EXPECT_THROW(second.start(), HttpAddressInUseError);

    for (const std::string address : {"300.1.2.3", "::1", "192.0.2.1"}) {
        HttpServerConfiguration bad;
        bad.address = address;
        HttpServer server(io_.get_executor(), router_, bad);
        try {
            server.start();
            ADD_FAILURE() << address << " was bound";
        } catch (const HttpAddressInUseError&) {
            ADD_FAILURE() << address << " reported as in use";
        } catch (const HttpBindError& error) {
            EXPECT_TRUE(std::string(error.what()).ends_with(".")) << error.what();
        }
    }
}

TEST_F(HttpServerTest, StopEndsOpenConnections) {
    startServer();
    RawClient idle(port());
    RawClient keepAlive(port());
    keepAlive.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_FALSE(keepAlive.readAtLeast(10).empty());
    ASSERT_TRUE(eventually([&] { return server_->connectionCount() == 2; }));
    stopServer();
    EXPECT_TRUE(idle.closedByServer(std::chrono::seconds(20)));
    EXPECT_TRUE(keepAlive.closedByServer(std::chrono::seconds(20)));
}

}  // namespace
}  // namespace vistagon::test
