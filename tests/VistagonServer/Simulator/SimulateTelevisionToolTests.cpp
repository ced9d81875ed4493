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

// One action of the TV at 127.0.0.1:`port`, as a control point sends it.
HttpClientRequest controlRequest(const std::string& port, const std::string& service, const std::string& action,
                                 const std::string& arguments = {}) {
    // The service type appears both in the SOAPAction header and as the namespace of the action
    // element, and both have to name the same service, so it is built once.
    const auto type = "urn:schemas-upnp-org:service:" + service + ":1";
    HttpHeaders headers;
    headers.set("SOAPAction", "\"" + type + "#" + action + "\"");
    // The arguments go into the body as they are, after the InstanceID, so the caller passes
    // complete XML elements and does any escaping itself.
    return HttpClientRequest::post("http://127.0.0.1:" + port + "/upnp/control/" + service + "1", std::move(headers),
                                   "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:"
                                       + action + " xmlns:u=\"" + type + "\"><InstanceID>0</InstanceID>" + arguments
                                       + "</u:" + action + "></s:Body></s:Envelope>");
}

TEST(SimulateTelevisionTool, RunsATelevisionUntilTerminated) {
    const auto tool = vistagon::test::binaryFolder() / "vistagon-dev";
    if (!std::filesystem::exists(tool))
        FAIL() << "vistagon-dev is not built";
    // Refusals run the subcommand in process; the TV itself runs in the tool.
    EXPECT_EQ(vistagon::test::runDevTool({"simulate-tv", "--address", "127.0.0.1"}).exitStatus, 64);
    // Both options are present here, so the command line itself is accepted and the value is what
    // gets refused. That gives status 1 and a message, where the missing port above gives 64.
    const auto refused = vistagon::test::runDevTool({"simulate-tv", "--address", "tv.local", "--port", "9000"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.standardError, "Enter the television\u2019s IPv4 address.\n");

    // The port has to be known before the child starts, since it goes on the command line and into
    // the URLs below.
    const auto port = std::to_string(freePort("127.0.0.1"));
    asio::io_context context;
    ChildProcessOptions options;
    // Captured so that the failure message below can show what the tool said if it ends early.
    options.errorOutput = ErrorOutput::capture;
    ChildProcess child(context.get_executor(), SystemClock::shared(), tool,
                       {"simulate-tv", "--address", "127.0.0.1", "--port", port, "--name", "Tool TV"}, options);
    // The description URL is printed once the TV listens.
    std::string printed;
    // A read returns whatever has arrived, possibly half a line, so the pieces are collected until
    // the closing brace. An empty read means that the output has ended, and without the check the
    // loop would never finish.
    while (printed.find('}') == std::string::npos) {
        const auto more = run(context, child.readOutput());
        ASSERT_FALSE(more.empty()) << "ended early: " << child.errorOutput();
        printed += more;
    }
    const auto description = "http://127.0.0.1:" + port + "/dmr/description.xml";
    EXPECT_NE(printed.find("\"descriptionURL\":\"" + description + "\""), std::string::npos) << printed;
    const auto fetched = vistagon::test::sendHttp(HttpClientRequest::get(description));
    EXPECT_NE(fetched.body.find("<friendlyName>[TV] Tool TV</friendlyName>"), std::string::npos);

    // This Stop is what leaves the record looked for at the end.
    EXPECT_EQ(vistagon::test::sendHttp(controlRequest(port, "AVTransport", "Stop")).status, 200);
    child.requestTermination();
    // Read through exitStatus(): the value the wait coroutine hands back came out uninitialised now and then.
    ASSERT_TRUE(vistagon::test::runUntil(context, [&] { return child.exitStatus().has_value(); }));
    EXPECT_EQ(child.exitStatus(), ExitStatus{});
    // Its records follow as JSON lines.
    for (auto more = run(context, child.readOutput()); !more.empty(); more = run(context, child.readOutput()))
        printed += more;
    // printed still begins with the description object from the start, so the record is searched
    // for as a whole line, its newline included.
    EXPECT_NE(printed.find("{\"record\":\"Stop \u2192 STOPPED\"}\n"), std::string::npos) << printed;
}

TEST(SimulateTelevisionTool, RefusesOptionsItCannotUse) {
    // Every entry is added to an address and port that are fine in themselves, so the refusal
    // comes from the option alone. They cover values out of range, of the wrong type or shape, an
    // unknown quirk, and "--model" without a value.
    const std::vector<std::vector<std::string>> refused = {
        {"--speed", "0"},
        {"--speed", "fast"},
        {"--udn", "1234"},
        {"--udn", "uuid:"},
        {"--quirks", "[true]"},
        {"--quirks", "{\"unknown\":true}"},
        {"--quirks", "{\"rejectsVolumeLevels\":1}"},
        {"--quirks", "{\"answerDelay\":[2,1]}"},
        {"--model"},
    };
    for (const auto& options : refused) {
        std::vector<std::string> arguments = {"simulate-tv", "--address", "127.0.0.1", "--port", "9000"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const auto result = vistagon::test::runDevTool(arguments);
        // The status is the one a missing option gives, so unusable values count as wrong usage
        // too. For the lone "--model", front and back are the same word.
        EXPECT_EQ(result.exitStatus, 64) << options.front() << " " << options.back();
        EXPECT_TRUE(result.standardError.starts_with("Usage: vistagon-dev simulate-tv")) << result.standardError;
    }
}

TEST(SimulateTelevisionTool, TakesTheModelUDNSpeedAndQuirksItIsGiven) {
    const auto tool = vistagon::test::binaryFolder() / "vistagon-dev";
    if (!std::filesystem::exists(tool))
        GTEST_SKIP() << "vistagon-dev is not built";
    const auto port = std::to_string(freePort("127.0.0.1"));
    asio::io_context context;
    // Declared after the context it runs on, so that it is destroyed first.
    ChildProcess child(context.get_executor(), SystemClock::shared(), tool,
                       {"simulate-tv", "--address", "127.0.0.1", "--port", port, "--model", "KDL-40W600B", "--udn",
                        "uuid:tool-tv-2", "--speed", "2.5", "--quirks", "{\"rejectsVolumeLevels\":true}"},
                       {});
    std::string printed;
    // As in the first test, the closing brace marks the complete description, and the TV is
    // listening from then on.
    while (printed.find('}') == std::string::npos) {
        const auto more = run(context, child.readOutput());
        ASSERT_FALSE(more.empty()) << "ended early";
        printed += more;
    }
    // The identifier is checked twice, in the line the tool prints and in the description the TV
    // serves, so the two cannot drift apart.
    EXPECT_NE(printed.find("\"udn\":\"uuid:tool-tv-2\""), std::string::npos) << printed;
    const auto description =
        vistagon::test::sendHttp(HttpClientRequest::get("http://127.0.0.1:" + port + "/dmr/description.xml")).body;
    EXPECT_NE(description.find("<modelName>KDL-40W600B</modelName>"), std::string::npos) << description;
    EXPECT_NE(description.find("<UDN>uuid:tool-tv-2</UDN>"), std::string::npos) << description;
    // An ordinary volume of 30, so the refusal expected below comes from the rejectsVolumeLevels
    // quirk given on the command line.
    const auto volume = controlRequest(port, "RenderingControl", "SetVolume",
                                       "<Channel>Master</Channel><DesiredVolume>30</DesiredVolume>");
    EXPECT_NE(vistagon::test::sendHttp(volume).status, 200);
    child.requestTermination();
    // The exit is awaited while the context still exists, since it is the context that delivers
    // the child's end.
    ASSERT_TRUE(vistagon::test::runUntil(context, [&] { return child.exitStatus().has_value(); }));
}

}  // namespace
}  // namespace vistagon::simulator::test
