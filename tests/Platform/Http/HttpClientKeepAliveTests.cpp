/*
 * Sends requests to a running server whose answers name the client's port, and compares the
 * answers to tell whether a connection was reused or replaced. The client runs on a loop thread
 * while the test thread waits for each answer.
 */
#include "Platform/Http/HttpClient.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/Platform/Http/HttpServerFixture.h"
#include "tests/support/LoopThread.h"

namespace vistagon::test {
namespace {

using namespace std::chrono_literals;

// Each answer tells the port the request came from (one port, one connection) and its Connection header.
class HttpClientKeepAliveTest : public HttpServerFixture {
protected:
    HttpClientKeepAliveTest() {
        const auto who = [](HttpRequest& request) -> boost::asio::awaitable<HttpResponse> {
            co_return HttpResponse::text(200, std::to_string(request.remotePort) + " "
                                                  + std::string(request.header("Connection").value_or("-")));
        };
        router_->get("/who", who);
        router_->post("/who", who);
    }

    // Blocks the test thread until the loop thread has finished the request, so successive calls
    // never overlap. The result is the port, a space and the Connection header, with "-" standing
    // for no header.
    std::string ask(HttpClient& client, HttpClientMethod method = HttpClientMethod::get) {
        auto request = HttpClientRequest::get(url("/who"));
        request.method = method;
        request.timeout = 60s;
        return loop.await(client.send(std::move(request))).body;
    }

    LoopThread loop;
};

TEST_F(HttpClientKeepAliveTest, AKeptConnectionCarriesTheNextRequests) {
    startServer();
    HttpClient kept(loop.executor(), {}, HttpClientConnections::keepAlive);
    const auto first = ask(kept);
    EXPECT_EQ(first.substr(first.find(' ')), " -") << "no Connection: close";
    // Equal text means an equal port, so the GET and the POST after it travelled over the first
    // connection.
    EXPECT_EQ(ask(kept), first);
    EXPECT_EQ(ask(kept, HttpClientMethod::post), first);

    HttpClient single(loop.executor());
    const auto once = ask(single);
    EXPECT_EQ(once.substr(once.find(' ')), " close");
    // Without keepAlive the second request opens a connection of its own and comes from another
    // port.
    EXPECT_NE(ask(single), once);
}

TEST_F(HttpClientKeepAliveTest, AConnectionTheServerClosedMeanwhileIsReplaced) {
    configuration_.idleTimeout = 200ms;
    startServer();
    HttpClient kept(loop.executor(), {}, HttpClientConnections::keepAlive);
    auto previous = ask(kept);
    for (const auto method : {HttpClientMethod::get, HttpClientMethod::post}) {
        // The server ends the idle connection; the client only learns it when it next sends.
        ASSERT_TRUE(eventually([&] { return server_->connectionCount() == 0; }));
        // The closed connection must not surface as an error for either method, and the changed
        // port shows that a new one was opened.
        const auto next = ask(kept, method);
        EXPECT_NE(next, previous);
        previous = next;
    }
}

}  // namespace
}  // namespace vistagon::test
