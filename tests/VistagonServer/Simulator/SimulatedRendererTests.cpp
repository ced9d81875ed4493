#include "VistagonServer/Simulator/SimulatedRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "VistagonServer/Television/Television.h"
#include "VistagonServer/Television/TelevisionError.h"
#include "tests/support/AsyncTestSupport.h"

namespace vistagon {
namespace {

namespace asio = boost::asio;

// The names in failing are the actions that the renderer answers with status 500. The result is
// shared because the Television built around it keeps its own reference, while the test goes on
// reading the same object.
std::shared_ptr<SimulatedRenderer> makeRenderer(bool playing, std::int64_t position, std::int64_t duration,
                                                std::set<std::string> failing = {}) {
    return std::make_shared<SimulatedRenderer>(playing, position, duration, "http://10.0.0.2:8200/v/1.mkv",
                                               std::move(failing));
}

// Each call builds a new Television and a new io_context, so whatever lasts from one call to the
// next lives in the renderer. A refused action leaves here as a TelevisionError, since
// television.invoke judges the status before it returns the parsed answer.
TelevisionXML invoke(const std::shared_ptr<SimulatedRenderer>& renderer, const std::string& action,
                     const std::string& arguments = {}) {
    const auto television = Television::simulated("Simulated", "uuid:sim", "127.0.0.1", renderer);
    asio::io_context io;
    return test::runAwaitable(io, television.invoke(action, arguments, television.controlURL, television.service));
}

// A request as it comes, without the control point's checks on the answer.
SOAPResponse sendRaw(SimulatedRenderer& renderer, std::string_view soapAction) {
    SOAPRequest request;
    request.url = "http://127.0.0.1:7676/smp_17_";
    // The header goes out exactly as given, so the caller must write the surrounding quotes when a
    // well-formed value is wanted.
    request.headers.set("SOAPAction", soapAction);
    asio::io_context io;
    return test::runAwaitable(io, renderer.send(request));
}

TEST(SimulatedRendererTest, SimulatedTelevisionFields) {
    auto renderer = makeRenderer(true, 0, 60);
    const auto television = Television::simulated("Den", "uuid:den", "10.0.0.9", renderer);
    EXPECT_EQ(television.deviceName, "Den");
    EXPECT_EQ(television.customName, std::nullopt);
    EXPECT_EQ(television.iconURL, std::nullopt);
    EXPECT_EQ(television.controlURL, "http://10.0.0.9:7676/smp_17_");
    EXPECT_EQ(television.service, "urn:schemas-upnp-org:service:AVTransport:1");
    EXPECT_EQ(television.renderingControlURL, std::nullopt);
    EXPECT_EQ(television.renderingService, "urn:schemas-upnp-org:service:RenderingControl:1");
    EXPECT_EQ(television.udn, "uuid:den");
    EXPECT_EQ(television.model, std::nullopt);
    EXPECT_EQ(television.castDevice, std::nullopt);
    // Compares pointers: the Television must talk to this very renderer, or the state the tests
    // read would not be the state they drive.
    EXPECT_EQ(television.soap, renderer);
    EXPECT_EQ(television.key(), "udn:uuid:den");
}

TEST(SimulatedRendererTest, ReportsStateAndClockTimes) {
    EXPECT_EQ(invoke(makeRenderer(false, 0, 60), "GetTransportInfo").value("CurrentTransportState"), "PAUSED_PLAYBACK");
    EXPECT_EQ(invoke(makeRenderer(true, 0, 60), "GetTransportInfo").value("CurrentTransportState"), "PLAYING");

    struct Case {
        std::int64_t position, duration;
        const char *relTime, *trackDuration;
    };
    // 3725 seconds are 1 * 3600 + 2 * 60 + 5, hence 01:02:05. A negative position is reported as
    // zero, and 360000 seconds are 100 hours, which shows that the hours may grow to three digits
    // and do not wrap at a day.
    for (const auto& [position, duration, relTime, trackDuration] :
         {Case{3725, 7200, "01:02:05", "02:00:00"}, Case{-5, 59, "00:00:00", "00:00:59"},
          Case{360000, 360001, "100:00:00", "100:00:01"}}) {
        const auto answer = invoke(makeRenderer(true, position, duration), "GetPositionInfo");
        EXPECT_EQ(answer.value("RelTime"), relTime);
        EXPECT_EQ(answer.value("TrackDuration"), trackDuration);
        EXPECT_EQ(answer.value("TrackURI"), "http://10.0.0.2:8200/v/1.mkv");
    }
}

TEST(SimulatedRendererTest, SeekMovesToWholeSecondTargetsAndAlwaysPlays) {
    struct Case {
        const char* arguments;
        std::int64_t position;
    };
    // A target needs hours, minutes and whole seconds: 0:10:00 is 600 and 01:00:01 is 3601, with
    // or without a Unit. A missing target, a fraction, a two-part time or 99 minutes leaves the
    // position at 42. In all six cases the paused renderer still answers without an error and goes
    // over to playing.
    for (const auto& [arguments, position] :
         {Case{"<Unit>REL_TIME</Unit><Target>0:10:00</Target>", 600}, Case{"<Target>01:00:01</Target>", 3601},
          Case{"<Unit>REL_TIME</Unit>", 42}, Case{"<Target>0:10:00.500</Target>", 42},
          Case{"<Target>10:00</Target>", 42}, Case{"<Target>0:99:00</Target>", 42}}) {
        SCOPED_TRACE(arguments);
        auto renderer = makeRenderer(false, 42, 7200);
        invoke(renderer, "Seek", arguments);
        EXPECT_EQ(renderer->reportedPosition(), position);
        EXPECT_EQ(renderer->transportState(), "PLAYING");
        EXPECT_EQ(invoke(renderer, "GetTransportInfo").value("CurrentTransportState"), "PLAYING");
    }
}

TEST(SimulatedRendererTest, TransportActionsMoveTheStateAndAreRecorded) {
    auto renderer = makeRenderer(true, 5, 60);
    invoke(renderer, "Pause");
    EXPECT_EQ(renderer->transportState(), "PAUSED_PLAYBACK");
    invoke(renderer, "Play", "<Speed>1</Speed>");
    EXPECT_EQ(renderer->transportState(), "PLAYING");
    invoke(renderer, "Stop");
    EXPECT_EQ(renderer->transportState(), "STOPPED");
    // Setting a new address neither restarts a stopped renderer nor resets its position, which is
    // why 5 is still expected below.
    invoke(renderer, "SetAVTransportURI", "<CurrentURI>x</CurrentURI>");
    EXPECT_EQ(renderer->transportState(), "STOPPED");
    EXPECT_EQ(renderer->reportedPosition(), 5);
    EXPECT_EQ(renderer->loggedActions(), (std::vector<std::string>{"Pause", "Play", "Stop", "SetAVTransportURI"}));
}

// The refused pause must leave the state at PLAYING and yet appear in the log, so the log tells
// what was asked and not what succeeded.
TEST(SimulatedRendererTest, FailingActionAnswers500AndIsStillRecorded) {
    auto renderer = makeRenderer(true, 5, 60, {"Pause"});
    try {
        invoke(renderer, "Pause");
        FAIL() << "the pause went through";
    } catch (const TelevisionError& error) {
        EXPECT_EQ(error, TelevisionError::rejected("Pause"));
    }
    EXPECT_EQ(renderer->transportState(), "PLAYING");
    EXPECT_EQ(renderer->loggedActions(), std::vector<std::string>{"Pause"});

    // Sent raw because invoke would throw before the body could be seen. The body is the ordinary
    // empty PauseResponse and no SOAP fault, so only the status tells the failure.
    const auto response = sendRaw(*renderer, "\"urn:schemas-upnp-org:service:AVTransport:1#Pause\"");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body,
              "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
              "<u:PauseResponse xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"></u:PauseResponse>"
              "</s:Body></s:Envelope>");
}

TEST(SimulatedRendererTest, ActionNameFromTheSOAPActionHeader) {
    // The name is the last non-empty piece between hash signs, less its final character, which is
    // normally the closing quote. So GetVolume survives a trailing hash, while an unquoted Play
    // becomes Pla. The last row ends in a two-byte UTF-8 letter and must lose both bytes, so a
    // character is cut and not a byte. A missing header counts as an empty name.
    const std::pair<std::optional<std::string_view>, std::string> cases[] = {
        {"\"urn:schemas-upnp-org:service:AVTransport:1#Play\"", "Play"},
        {"\"urn:schemas-upnp-org:service:RenderingControl:1#GetVolume\"#", "GetVolume"},
        {"Play", "Pla"},
        {"##", ""},
        {"", ""},
        {std::nullopt, ""},
        {"\"urn:x#Caf\xC3\xA9", "Caf"},
    };
    for (const auto& [header, action] : cases)
        EXPECT_EQ(SimulatedRenderer::actionName(header), action) << header.value_or("(none)");

    // A name that lost its last letter is no known action: answered 200 with an empty response element.
    auto renderer = makeRenderer(true, 0, 60);
    const auto response = sendRaw(*renderer, "Stop");
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(
        response.body.find("<u:StoResponse xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"></u:StoResponse>"),
        std::string::npos);
    EXPECT_EQ(renderer->transportState(), "PLAYING");
    EXPECT_EQ(renderer->loggedActions(), std::vector<std::string>{"Sto"});
}

// Four threads send sixteen requests to one renderer, which therefore has to guard its log against
// simultaneous writes.
TEST(SimulatedRendererTest, RequestsSentAtOnceAreAllRecorded) {
    auto renderer = makeRenderer(true, 0, 60);
    asio::thread_pool pool(4);
    std::vector<std::future<SOAPResponse>> answers;
    for (int index = 0; index < 16; ++index) {
        SOAPRequest request;
        request.url = "http://127.0.0.1:7676/smp_17_";
        // Odd indexes send Play and even ones GetTransportInfo, which makes eight of each among
        // the sixteen.
        request.headers.set("SOAPAction", index % 2 ? "\"urn:x#Play\"" : "\"urn:x#GetTransportInfo\"");
        answers.push_back(asio::co_spawn(pool, renderer->send(request), asio::use_future));
    }
    // get() waits for its answer, so the log is read only after all sixteen requests have
    // finished. The order of the entries depends on the threads, which is why only the totals are
    // compared.
    for (auto& answer : answers)
        EXPECT_EQ(answer.get().status, 200);
    const auto logged = renderer->loggedActions();
    EXPECT_EQ(logged.size(), 16u);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "Play"), 8);
}

}  // namespace
}  // namespace vistagon
