/*
 * Runs the WebSocket client and the HTTP client against a server on the loopback address. The
 * fixture registers an echo route, whose upgrade depends on a bearer token, and starts the server;
 * the tests then drive client coroutines one at a time through an io_context of their own. A
 * message "bye" makes the server close with code 4000, which is how the client's view of a remote
 * close is checked. The last test replaces the running server's routes to check streamed uploads
 * from a file and DELETE.
 */
#include "Platform/Http/WebSocketClient.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "Platform/Http/RequestBodyReader.h"
#include "Platform/Http/WebSocket.h"
#include "tests/Platform/Http/HttpServerFixture.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {
namespace {

using boost::asio::awaitable;

class WebSocketClientTest : public HttpServerFixture {
protected:
    // The route has to be registered before startServer(), and a request's port is read from the
    // server once it runs.
    WebSocketClientTest() {
        WebSocketRoute route;
        // A false answer here is what the client sees as status 403.
        route.shouldUpgrade = [](const HttpRequest& request) -> awaitable<bool> {
            co_return request.header("Authorization") == "Bearer right";
        };
        route.opened = [this](std::shared_ptr<WebSocket> socket, const HttpRequest&) {
            socket->onMessage([this, socket](std::string_view message, bool) {
                if (message == "bye") {
                    // The message handler is a plain function and cannot await the close, so a
                    // detached coroutine does it. Its own copy of `socket` keeps the socket alive
                    // until the close has finished.
                    boost::asio::co_spawn(
                        io_.get_executor(), [socket]() -> awaitable<void> { co_await socket->close(4000); },
                        boost::asio::detached);
                    return;
                }
                socket->post("echo:" + std::string(message));
            });
        };
        router_->webSocket("/echo", route);
        startServer();
    }

    WebSocketClientRequest request(const std::string& bearer) const {
        WebSocketClientRequest request;
        request.url = "ws://127.0.0.1:" + std::to_string(port()) + "/echo";
        request.headers.set("Authorization", "Bearer " + bearer);
        return request;
    }

    boost::asio::io_context client_;
};

TEST_F(WebSocketClientTest, ExchangesMessagesAndReportsTheServersCloseCode) {
    WebSocketClient client(client_.get_executor());
    auto socket = runAwaitable(client_, client.connect(request("right")));
    EXPECT_TRUE(runAwaitable(client_, socket->send("hello")));
    EXPECT_EQ(runAwaitable(client_, socket->receive()), "echo:hello");
    EXPECT_TRUE(runAwaitable(client_, socket->send("bye")));
    // The close arrives as an empty receive; the code can be read after that, and a later send
    // returns false instead of throwing.
    EXPECT_EQ(runAwaitable(client_, socket->receive()), std::nullopt);
    EXPECT_EQ(socket->closeCode(), 4000);
    EXPECT_FALSE(runAwaitable(client_, socket->send("late")));
}

TEST_F(WebSocketClientTest, ARefusedUpgradeKeepsItsStatus) {
    WebSocketClient client(client_.get_executor());
    // Caught by hand because the status carried by the error is checked too; ADD_FAILURE covers
    // the case where nothing is thrown.
    try {
        runAwaitable(client_, client.connect(request("wrong")));
        ADD_FAILURE() << "connected";
    } catch (const WebSocketRefusedError& error) {
        EXPECT_EQ(error.status(), 403);
    }
    // The token is right this time, so the http scheme is what the client refuses.
    auto plain = request("right");
    plain.url = "http://127.0.0.1:" + std::to_string(port()) + "/echo";
    EXPECT_THROW(runAwaitable(client_, client.connect(plain)), HttpClientError);
}

TEST_F(WebSocketClientTest, TheHttpClientStreamsAFileBodyWithProgressAndSendsDelete) {
    HttpRouteOptions streamed;
    streamed.bodyMode = HttpBodyMode::stream;
    streamed.bodyLimit = std::nullopt;
    auto received = std::make_shared<std::string>();
    // The fixture's constructor has already started the server, so it is stopped while routes are
    // added.
    stopServer();
    router_->add(
        "POST", "/upload",
        [received](HttpRequest& request) -> awaitable<HttpResponse> {
            std::vector<char> buffer(4096);
            // A count of zero ends the body. With a buffer of 4096 bytes, 100,000 bytes take at
            // least 25 reads.
            while (const auto count = co_await request.bodyReader->read(buffer))
                received->append(buffer.data(), count);
            co_return HttpResponse(201);
        },
        streamed);
    router_->add("DELETE", "/thing", [](HttpRequest&) -> awaitable<HttpResponse> { co_return HttpResponse(204); });
    startServer();

    TemporaryFolder folder;
    std::string contents;
    // 4096 is 157 * 26 + 14, so a block of that size lost or swapped shifts the letters and shows
    // in the comparison.
    for (int index = 0; index < 100'000; ++index)
        contents += static_cast<char>('a' + index % 26);
    writeFile(folder / "body.bin", contents);
    HttpClient client(client_.get_executor());
    auto upload = HttpClientRequest::post(url("/upload"), {}, {});
    upload.bodyFile = folder / "body.bin";
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    upload.onBodyProgress = [&](std::uint64_t sent, std::uint64_t total) { progress.emplace_back(sent, total); };
    EXPECT_EQ(runAwaitable(client_, client.send(upload)).status, 201);
    EXPECT_EQ(*received, contents);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::uint64_t>{100'000, 100'000}));

    upload.bodyFile = folder / "missing.bin";
    EXPECT_THROW(runAwaitable(client_, client.send(upload)), UserError);

    auto remove = HttpClientRequest::get(url("/thing"));
    remove.method = HttpClientMethod::delete_;
    EXPECT_EQ(runAwaitable(client_, client.send(remove)).status, 204);
}

}  // namespace
}  // namespace vistagon::test
