// `vistagon-dev simulate-tv`: a simulated TV on a given port until it is told to end.
#include <gtest/gtest.h>

#include <filesystem>

#include <boost/asio/io_context.hpp>

#include "Platform/ChildProcess.h"
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"
#include "tests/VistagonServer/DevTool.h"
#include "tests/VistagonServer/Simulator/SimulatedTelevisionFixture.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/Commands.h"
#include "tests/support/TestSupport.h"

namespace vistagon::simulator::test {
namespace {

namespace asio = boost::asio;

// The child's own reading keeps the context busy, so it runs only until the operation has ended.
template <typename T>
T run(asio::io_context& context, asio::awaitable<T> operation) {
    return vistagon::test::runAwaitable(context, std::move(operation));
}

TEST(SimulateTelevisionTool, RunsATelevisionUntilTerminated) {
    const auto tool = vistagon::test::binaryFolder() / "vistagon-dev";
    if (!std::filesystem::exists(tool))
        FAIL() << "vistagon-dev is not built";
    // Refusals run the subcommand in process; the TV itself runs in the tool.
    EXPECT_EQ(vistagon::test::runDevTool({"simulate-tv", "--address", "127.0.0.1"}).exitStatus, 64);
    const auto refused = vistagon::test::runDevTool({"simulate-tv", "--address", "tv.local", "--port", "9000"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.standardError, "Enter the television\u2019s IPv4 address.\n");

    const auto port = std::to_string(freePort("127.0.0.1"));
    asio::io_context context;
    ChildProcessOptions options;
    options.errorOutput = ErrorOutput::capture;
    ChildProcess child(context.get_executor(), SystemClock::shared(), tool,
                       {"simulate-tv", "--address", "127.0.0.1", "--port", port, "--name", "Tool TV"}, options);
    // The description URL is printed once the TV listens.
    std::string printed;
    while (printed.find('}') == std::string::npos) {
        const auto more = run(context, child.readOutput());
        ASSERT_FALSE(more.empty()) << "ended early: " << child.errorOutput();
        printed += more;
    }
    const auto description = "http://127.0.0.1:" + port + "/dmr/description.xml";
    EXPECT_NE(printed.find("\"descriptionURL\": \"" + description + "\""), std::string::npos) << printed;
    const auto fetched = vistagon::test::sendHttp(HttpClientRequest::get(description));
    EXPECT_NE(fetched.body.find("<friendlyName>[TV] Tool TV</friendlyName>"), std::string::npos);

    auto stop = HttpClientRequest::post(
        "http://127.0.0.1:" + port + "/upnp/control/AVTransport1",
        [] {
            HttpHeaders headers;
            headers.set("SOAPAction", "\"urn:schemas-upnp-org:service:AVTransport:1#Stop\"");
            return headers;
        }(),
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:Stop "
        "xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>0</InstanceID></u:Stop></s:Body>"
        "</s:Envelope>");
    EXPECT_EQ(vistagon::test::sendHttp(stop).status, 200);
    child.requestTermination();
    // Read through exitStatus(): the value the wait coroutine hands back came out uninitialised now and then.
    ASSERT_TRUE(vistagon::test::runUntil(context, [&] { return child.exitStatus().has_value(); }));
    EXPECT_EQ(child.exitStatus(), ExitStatus{});
    run(context, child.waitForErrorOutputEnd());
    EXPECT_NE(child.errorOutput().find("Stop \u2192 STOPPED"), std::string::npos) << child.errorOutput();
}

}  // namespace
}  // namespace vistagon::simulator::test
