/*
 * Tests the HTTP client that carries SOAP requests to televisions, over real loopback connections.
 * A shared server offers one route that echoes a request and one that answers with a UPnP error
 * describing what arrived. The tests call the client directly or through Television::invoke, and
 * run each awaitable on the io_context of the test. Two further cases have no server behind them:
 * one socket that never answers and one port that is closed.
 */
#include "VistagonServer/Television/URLSessionSOAP.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "Platform/Log.h"
#include "VistagonServer/Television/Television.h"
#include "VistagonServer/Television/TelevisionError.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/LoopbackHttp.h"

namespace vistagon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A renderer's control endpoint that answers every action with a UPnP error, echoing what it received.
std::shared_ptr<const HttpRouter> faultingRouter() {
    auto router = std::make_shared<HttpRouter>();
    router->post("/upnp/control/AVTransport1", [](HttpRequest& request) -> asio::awaitable<HttpResponse> {
        // These details travel back in errorDescription, so the test can read from the caught
        // error which headers and how many body bytes the renderer received. A missing header
        // shows as "none".
        const std::string details = std::string(request.header("SOAPAction").value_or("none")) + " "
                                    + std::string(request.header("Content-Type").value_or("none")) + " "
                                    + std::to_string(request.body.size());
        co_return HttpResponse::text(500,
                                     "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                                     "<s:Fault><detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">"
                                     "<errorCode>701</errorCode><errorDescription>"
                                         + details
                                         + "</errorDescription></UPnPError></detail></s:Fault></s:Body>"
                                           "</s:Envelope>",
                                     "text/xml; charset=\"utf-8\"");
    });
    // Answers 201 and not 200, so a test can tell that the status is passed on as it came.
    router->post("/echo", [](HttpRequest& request) -> asio::awaitable<HttpResponse> {
        co_return HttpResponse::text(201, request.method + " " + request.body);
    });
    return router;
}

class URLSessionSOAPTest : public testing::Test {
protected:
    // One server serves the whole suite, as its routes keep no state between requests. The
    // io_context is a member instead, so each test gets a fresh one.
    static void SetUpTestSuite() { server = new test::LoopbackHttpServer(faultingRouter()); }
    static void TearDownTestSuite() {
        delete server;
        // Resetting the pointer keeps it from dangling and lets the suite be set up again in the
        // same process.
        server = nullptr;
    }
    static test::LoopbackHttpServer* server;

    asio::io_context io;
};

test::LoopbackHttpServer* URLSessionSOAPTest::server = nullptr;

TEST_F(URLSessionSOAPTest, SendsTheRequestAsItIsAndReturnsAnyStatus) {
    SOAPRequest request;
    request.url = server->url("/echo");
    // The quotes belong to the header's value; SOAPAction is sent as a quoted string.
    request.headers.set("SOAPAction", "\"urn:x#Play\"");
    request.body = "<Play/>";
    const auto response = test::runAwaitable(io, URLSessionSOAP::shared()->send(request));
    EXPECT_EQ(response.status, 201);
    // The echoed text proves both the method and the body: the request never names POST, so the
    // client supplies it.
    EXPECT_EQ(response.body, "POST <Play/>");
}

TEST_F(URLSessionSOAPTest, TelevisionReachesARendererOverHttp) {
    Television television;
    television.deviceName = "Loopback";
    television.controlURL = server->url("/upnp/control/AVTransport1");
    television.service = std::string(Television::avTransportService);
    try {
        // The argument text is empty, yet the expected body below holds InstanceID 0, so invoke
        // adds that element itself.
        test::runAwaitable(io, television.invoke("Pause", "", television.controlURL, television.service));
        // Without this line the test would pass when invoke returns normally, because the checks
        // sit in the catch block.
        FAIL() << "no error";
    } catch (const TelevisionError& error) {
        // The renderer saw the action's headers and the whole body.
        const auto body = std::string("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                                      "<u:Pause xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"
                                      "<InstanceID>0</InstanceID></u:Pause></s:Body></s:Envelope>");
        // The renderer reports a length and not the text, so the expected envelope is built above
        // just to count its bytes. A body cut short or changed in length would give another
        // number.
        EXPECT_EQ(error, TelevisionError::fault("Pause", "701",
                                                "\"urn:schemas-upnp-org:service:AVTransport:1#Pause\" "
                                                "text/xml; charset=utf-8 "
                                                    + std::to_string(body.size())));
    }
}

TEST_F(URLSessionSOAPTest, SilentTelevisionTimesOut) {
    // Connections complete in the kernel's backlog, but nothing ever reads or answers.
    asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
    SOAPRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/control";
    request.body = "<Play/>";
    // Short enough to keep the test quick, while a loopback connection needs far less time.
    request.timeout = 200ms;
    try {
        test::runAwaitable(io, URLSessionSOAP::shared()->send(request));
        FAIL() << "an answer from nowhere";
    } catch (const HttpClientError& error) {
        // The connection itself succeeds, so the time limit has to cover waiting for the answer as
        // well as connecting.
        EXPECT_EQ(error.kind(), HttpClientError::Kind::timedOut);
    }
}

TEST_F(URLSessionSOAPTest, RefusedConnectionIsLoggedAsNoAnswer) {
    // Port 0 lets the system choose a free port. The inner block then closes the acceptor, so the
    // number stays known while nothing listens there and connecting is refused.
    std::uint16_t port = 0;
    {
        asio::ip::tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
        port = closed.local_endpoint().port();
    }
    Television television;
    television.deviceName = "Gone";
    // Both names are alike, so the expected message does not depend on which of them the log uses.
    television.model = "Gone";
    television.controlURL = "http://127.0.0.1:" + std::to_string(port) + "/control";
    television.service = std::string(Television::avTransportService);
    // Has to exist before the call, as the record is written while invoke runs.
    logging::LogCapture capture;
    EXPECT_THROW(test::runAwaitable(io, television.invoke("Stop", "", television.controlURL, television.service)),
                 HttpClientError);
    const auto records = capture.records("Television");
    // Stops the test here if there is no record, since the next check reads the first one.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].message.starts_with("Gone Stop: no answer, vistagon::HttpClientError "))
        << records[0].message;
}

}  // namespace
}  // namespace vistagon
