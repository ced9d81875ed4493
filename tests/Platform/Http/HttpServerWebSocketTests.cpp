#include <future>
#include <mutex>

#include <boost/asio/detached.hpp>

#include "Platform/Http/HttpError.h"
#include "Platform/Http/WebSocket.h"
#include "tests/Platform/Http/HttpServerFixture.h"
#include "tests/support/TestSupport.h"

namespace vistagon::test {
namespace {

using boost::asio::awaitable;

// Debian's python3 with python3-websockets (not a user's own python): a client: prints what it receives, one line each,
// and the close code at the end.
const char* const clientScript = R"PY(
import asyncio, ssl, sys, websockets
async def main():
    context = None
    if sys.argv[1].startswith("wss:"):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
    try:
        async with websockets.connect(sys.argv[1], ssl=context, max_size=None, ping_interval=None) as ws:
            for step in sys.argv[2:]:
                if step == "recv":
                    print(await ws.recv(), flush=True)
                elif step.startswith("sleep:"):
                    await asyncio.sleep(float(step[6:]))
                elif step.startswith("big:"):
                    await ws.send("x" * int(step[4:]))
                else:
                    await ws.send(step)
            await ws.wait_closed()
            print("closed", ws.close_code)
    except websockets.ConnectionClosed as closed:
        print("closed", closed.code)
    except websockets.InvalidStatusCode as refused:
        print("refused", refused.status_code)
asyncio.run(main())
)PY";

class HttpServerWebSocketTest : public HttpServerFixture {
protected:
    HttpServerWebSocketTest() {
        writeFile(folder_ / "client.py", clientScript);
        WebSocketRoute route;
        route.shouldUpgrade = [](const HttpRequest& request) -> awaitable<bool> {
            co_return request.header("Authorization") != "Bearer wrong";
        };
        route.opened = [this](std::shared_ptr<WebSocket> socket, const HttpRequest& request) {
            socket->post("welcome " + std::string(request.parameter("room").value_or("?")));
            socket->onMessage([this, socket](std::string_view message, bool) {
                if (message == "bye") {
                    boost::asio::co_spawn(
                        io_.get_executor(), [socket]() -> awaitable<void> { co_await socket->close(4000); },
                        boost::asio::detached);
                    return;
                }
                socket->post("echo:" + std::string(message));
            });
            socket->onClose([this](std::uint16_t code) { lastClose_ = code; });
            {
                const std::lock_guard held(mutex_);
                socket_ = socket;
            }
            // Counted last: a test that acts once it sees the count finds the welcome already queued.
            ++opened_;
        };
        route.pingInterval = std::chrono::milliseconds(200);
        router_->webSocket("/events/:room", route);
    }

    std::string client(const std::string& address, const std::string& steps) {
        return runCommand("timeout 60 /usr/bin/python3 " + (folder_ / "client.py").string() + " " + address + " "
                          + steps)
            .output;
    }

    std::shared_ptr<WebSocket> openedSocket() {
        const std::lock_guard held(mutex_);
        return socket_.lock();
    }

    TemporaryFolder folder_;
    std::mutex mutex_;
    // Weak: the server counts a socket as open while anyone holds it.
    std::weak_ptr<WebSocket> socket_;
    std::atomic<int> opened_{0};
    std::atomic<int> lastClose_{0};
};

TEST_F(HttpServerWebSocketTest, ExchangesMessagesWithPythonWebsockets) {
    startServer();
    const std::string address = "ws://127.0.0.1:" + std::to_string(port()) + "/events/r1";
    // The server pings every 200 ms; the client answers, so 1.5 s of silence keeps the socket open.
    EXPECT_EQ(client(address, "recv hello recv sleep:1.5 again recv bye"),
              "welcome r1\necho:hello\necho:again\nclosed 4000\n");
    EXPECT_EQ(client(address, "recv big:16384 recv big:16385 recv"),
              "welcome r1\necho:" + std::string(16384, 'x') + "\nclosed 1009\n");
    EXPECT_TRUE(eventually([&] { return lastClose_ == 1009; }));
    EXPECT_EQ(opened_, 2);
}

TEST_F(HttpServerWebSocketTest, RefusedUpgradesAndPlainRequests) {
    startServer();
    EXPECT_EQ(runCommand("timeout 60 /usr/bin/python3 -c 'import asyncio, websockets\n"
                         "async def main():\n"
                         "  try:\n"
                         "    await websockets.connect(\"ws://127.0.0.1:"
                         + std::to_string(port())
                         + "/events/x\", "
                           "extra_headers={\"Authorization\": \"Bearer wrong\"})\n"
                           "  except websockets.InvalidStatusCode as e:\n"
                           "    print(e.status_code)\n"
                           "asyncio.run(main())'")
                  .output,
              "403\n");
    EXPECT_EQ(runCommand("curl -s -o /dev/null -w '%{http_code}' " + url("/events/x")).output, "426");
    EXPECT_EQ(opened_, 0);
}

TEST_F(HttpServerWebSocketTest, SilentPeerIsDropped) {
    startServer();
    RawClient client(port());
    client.send("GET /events/x HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // The handshake answer, the welcome message and pings arrive; without pongs the server gives up.
    EXPECT_TRUE(client.closedByServer(std::chrono::seconds(20)));
    EXPECT_TRUE(eventually([&] { return server_->connectionCount() == 0; }));
}

TEST_F(HttpServerWebSocketTest, StopClosesSocketsWithGoingAwayAfterTheQueuedMessages) {
    startServer();
    const std::string address = "ws://127.0.0.1:" + std::to_string(port()) + "/events/s";
    auto running = std::async(std::launch::async, [&] { return client(address, "recv recv recv"); });
    ASSERT_TRUE(eventually([&] { return opened_ == 1; }));
    // Queued just before the stop: they still go out, ahead of the close.
    openedSocket()->post("one");
    openedSocket()->post(std::string(100'000, 'x'));
    stopServer();
    EXPECT_EQ(running.get(), "welcome s\none\n" + std::string(100'000, 'x') + "\nclosed 1001\n");
}

class HttpsServerTest : public HttpServerWebSocketTest {
protected:
    HttpsServerTest() {
        const auto made =
            runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                       "-subj /CN=127.0.0.1 -keyout "
                       + (folder_ / "key.pem").string() + " -out " + (folder_ / "cert.pem").string() + " 2>&1");
        EXPECT_EQ(made.status, 0) << made.output;
        configuration_.tls = HttpTlsIdentity{readFile(folder_ / "cert.pem"), readFile(folder_ / "key.pem")};
        router_->get("/hello", answer("secure hello"));
    }

    ShellResult openssl(const std::string& options) {
        return runCommand("echo | timeout 60 openssl s_client -connect 127.0.0.1:" + std::to_string(port()) + " "
                          + options + " 2>&1");
    }
};

TEST_F(HttpsServerTest, RefusesTls11AndServesTls12) {
    startServer();
    const auto old = openssl("-tls1_1 -cipher DEFAULT:@SECLEVEL=0");
    EXPECT_NE(old.status, 0) << old.output;
    EXPECT_NE(old.output.find("Cipher is (NONE)"), std::string::npos) << old.output;
    const auto current = openssl("-tls1_2");
    EXPECT_EQ(current.status, 0) << current.output;
    EXPECT_NE(current.output.find("Protocol  : TLSv1.2"), std::string::npos) << current.output;
    EXPECT_EQ(current.output.find("Cipher is (NONE)"), std::string::npos) << current.output;

    const std::string base = "https://127.0.0.1:" + std::to_string(port());
    EXPECT_EQ(runCommand("curl -sk --max-time 30 " + base + "/hello " + base + "/hello").output,
              "secure hellosecure hello");
    EXPECT_EQ(client("wss://127.0.0.1:" + std::to_string(port()) + "/events/t", "recv hi recv bye"),
              "welcome t\necho:hi\nclosed 4000\n");
    // Plain HTTP to the TLS port is not answered as HTTP.
    EXPECT_NE(runCommand("curl -s --max-time 30 -o /dev/null -w '%{http_code}' http://127.0.0.1:"
                         + std::to_string(port()) + "/hello")
                  .output,
              "200");
}

TEST_F(HttpsServerTest, RejectsAnUnusableIdentity) {
    configuration_.tls->privateKeyPem = "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n";
    HttpServer server(io_.get_executor(), router_, configuration_);
    EXPECT_THROW(server.start(), HttpTlsError);
    const auto other = runCommand("openssl ecparam -name prime256v1 -genkey -noout 2>/dev/null | openssl pkey");
    configuration_.tls->privateKeyPem = other.output;
    HttpServer mismatched(io_.get_executor(), router_, configuration_);
    EXPECT_THROW(mismatched.start(), HttpTlsError);
}

}  // namespace
}  // namespace vistagon::test
