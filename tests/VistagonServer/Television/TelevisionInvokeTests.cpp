/*
 * Checks how a single UPnP action is sent and how its answer is judged, using a scripted transport
 * in place of a network. The helpers build a television around that transport, run the coroutine
 * to its end and wrap answers in SOAP. Each test then looks at up to three results: the request
 * that was recorded, the value or exception that came back, and the log line. The log capture has
 * to exist before the action runs, or its message would be missed.
 */
#include "VistagonServer/Television/Television.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <pugixml.hpp>

#include "Platform/Log.h"
#include "VistagonServer/Television/TelevisionError.h"
#include "tests/fakes/ScriptedSOAPTransport.h"
#include "tests/support/AsyncTestSupport.h"

namespace vistagon {
namespace {

using test::ScriptedSOAPTransport;

constexpr const char* avTransport = "urn:schemas-upnp-org:service:AVTransport:1";

// The transport is shared, so a test can keep its own pointer and read the recorded requests
// afterwards. Leaving the model out makes the log name the television "unknown".
Television renderer(std::shared_ptr<SOAPTransport> transport, std::optional<std::string> model = std::nullopt) {
    Television television;
    television.deviceName = "Living Room";
    television.controlURL = "http://192.168.1.20:52235/AVTransport/control";
    television.service = avTransport;
    television.model = std::move(model);
    television.soap = std::move(transport);
    return television;
}

// Runs the coroutine to completion on a context of its own, so the tests stay synchronous and an
// exception from the action reaches the caller's catch.
TelevisionXML invoke(const Television& television, const std::string& action, const std::string& arguments = {}) {
    boost::asio::io_context io;
    return test::runAwaitable(io, television.invoke(action, arguments, television.controlURL, television.service));
}

std::string envelope(const std::string& inside) {
    return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + inside
           + "</s:Body></s:Envelope>";
}

// The details become direct children of UPnPError, so a test can leave one out or nest it deeper
// to make the fault incomplete.
std::string upnpError(const std::string& details) {
    return envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                    "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">"
                    + details + "</UPnPError></detail></s:Fault>");
}

// Keeps only the text of records in the "Television" category, so logging from other parts cannot
// upset the exact comparisons.
std::vector<std::string> messages(const logging::LogCapture& capture) {
    std::vector<std::string> lines;
    for (const auto& record : capture.records("Television"))
        lines.push_back(record.message);
    return lines;
}

TEST(TelevisionInvokeTest, PlaySendsOneLineEnvelopeWithItsSOAPAction) {
    auto transport = ScriptedSOAPTransport::answering(
        200, envelope("<u:PlayResponse xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"/>"));
    logging::LogCapture capture;
    const auto answer = invoke(renderer(transport, "UE55"), "Play", "<Speed>1</Speed>");
    // The element is found without its "u:" prefix, so the lookup does not depend on the prefix a
    // television picks.
    EXPECT_TRUE(TelevisionXML::firstElement(answer.document(), "PlayResponse"));

    const auto requests = transport->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.url, "http://192.168.1.20:52235/AVTransport/control");
    EXPECT_EQ(request.method, HttpClientMethod::post);
    EXPECT_EQ(request.timeout, std::chrono::seconds(5));
    // The whole header set is compared, so an additional header fails the test just as a missing
    // one does. The quotation marks are part of the SOAPAction value.
    HttpHeaders headers;
    headers.set("SOAPAction", "\"urn:schemas-upnp-org:service:AVTransport:1#Play\"");
    headers.set("Content-Type", "text/xml; charset=utf-8");
    EXPECT_EQ(request.headers, headers);
    // InstanceID is put in ahead of the caller's arguments, and the body has no XML declaration or
    // line breaks.
    EXPECT_EQ(request.body, "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                            "<u:Play xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>0</InstanceID>"
                            "<Speed>1</Speed></u:Play></s:Body></s:Envelope>");
    EXPECT_EQ(messages(capture), std::vector<std::string>{"UE55 Play: OK"});
}

TEST(TelevisionInvokeTest, CastTelevisionRejectsWithoutSending) {
    auto transport = std::make_shared<ScriptedSOAPTransport>();
    auto television = Television::castReceiver({"a1b2", "Kitchen", std::nullopt});
    // A working transport is attached on purpose: the empty request list then shows that the
    // refusal comes from the kind of television and not from having nothing to send with.
    television.soap = transport;
    logging::LogCapture capture;
    try {
        invoke(television, "Stop");
        FAIL() << "a Cast receiver took a UPnP action";
    } catch (const TelevisionError& error) {
        EXPECT_EQ(error, TelevisionError::rejected("Stop"));
    }
    EXPECT_TRUE(transport->requests().empty());
    EXPECT_TRUE(messages(capture).empty());
}

TEST(TelevisionInvokeTest, AnswersThatAreNotSuccess) {
    const std::string noDescription = upnpError("<errorCode>402</errorCode>");
    // Both parts are present, but the code sits one level too deep. Only direct children of
    // UPnPError count, so this is treated like a fault with no code.
    const std::string nestedCode =
        upnpError("<errorDescription>Invalid Args</errorDescription><detail><errorCode>402</errorCode></detail>");
    // The logged text leaves out the "unknown Seek: " in front, which the loop adds for every
    // case.
    struct Case {
        int status;
        std::string body;
        TelevisionError error;
        std::string logged;
    };
    // The second case has no envelope and uses another prefix and namespace, so a fault is
    // recognised by its local element names. Its description is joined from all the text inside:
    // "Conflict ", "in", a space and the CDATA "mapping" give "Conflict in mapping". The answers
    // that are not faults log only their size, so "<a><b></a>" appears as 10 bytes and its content
    // stays out of the log.
    const Case cases[] = {
        // A fault counts whatever the status, and the code keeps its blanks.
        {200, upnpError("<errorCode> 701 </errorCode><errorDescription>Transition not available</errorDescription>"),
         TelevisionError::fault("Seek", " 701 ", "Transition not available"),
         "HTTP 200, UPnP fault  701  Transition not available"},
        {500,
         "<e:UPnPError xmlns:e=\"urn:x\"><e:errorCode>718</e:errorCode><e:errorDescription>Conflict "
         "<b>in</b> <![CDATA[mapping]]></e:errorDescription></e:UPnPError>",
         TelevisionError::fault("Seek", "718", "Conflict in mapping"), "HTTP 500, UPnP fault 718 Conflict in mapping"},
        // An incomplete UPnPError is only a failed status.
        {500, noDescription, TelevisionError::rejected("Seek"),
         "HTTP 500, " + std::to_string(noDescription.size()) + " bytes"},
        {500, nestedCode, TelevisionError::rejected("Seek"),
         "HTTP 500, " + std::to_string(nestedCode.size()) + " bytes"},
        {200, "", TelevisionError::rejected("Seek"), "HTTP 200, 0 bytes"},
        {200, "OK", TelevisionError::rejected("Seek"), "HTTP 200, 2 bytes"},
        {200, "<a><b></a>", TelevisionError::rejected("Seek"), "HTTP 200, 10 bytes"},
        // Not an HTTP response at all.
        {0, envelope(""), TelevisionError::rejected("Seek"),
         "HTTP 0, " + std::to_string(envelope("").size()) + " bytes"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.logged);
        // A new capture for each case, so the comparison below also proves that exactly one line
        // was logged.
        logging::LogCapture capture;
        try {
            invoke(renderer(ScriptedSOAPTransport::answering(entry.status, entry.body)), "Seek");
            // Unlike FAIL, this records the failure and goes on, so the remaining cases still run.
            ADD_FAILURE() << "taken as success";
        } catch (const TelevisionError& error) {
            EXPECT_EQ(error, entry.error);
            EXPECT_STREQ(error.what(), entry.error.what());
        }
        EXPECT_EQ(messages(capture), std::vector<std::string>{"unknown Seek: " + entry.logged});
    }
    // One space belongs to the sentence and the other to the code " 701 ", so trimming the code
    // anywhere would change this text.
    EXPECT_STREQ(cases[0].error.what(), "Seek failed (UPnP  701 ): Transition not available.");
}

TEST(TelevisionInvokeTest, TransportFailurePassesThroughUnchanged) {
    // The transport throws instead of answering, so there is no status or body to judge.
    auto transport = std::make_shared<ScriptedSOAPTransport>(
        [](const SOAPRequest&) -> SOAPResponse { throw HttpClientError(HttpClientError::Kind::timedOut); });
    logging::LogCapture capture;
    try {
        invoke(renderer(transport, "UE55"), "Pause");
        FAIL() << "no error";
    } catch (const HttpClientError& error) {
        // The error keeps its own type and kind, so a caller can tell a timeout from a television
        // that refused.
        EXPECT_EQ(error.kind(), HttpClientError::Kind::timedOut);
    }
    // The log gives the exception's type and the number of its kind; the number is taken from the
    // enum here, so reordering the kinds does not break the test.
    EXPECT_EQ(messages(capture),
              std::vector<std::string>{"UE55 Pause: no answer, vistagon::HttpClientError "
                                       + std::to_string(static_cast<int>(HttpClientError::Kind::timedOut))});
}

TEST(TelevisionInvokeTest, ArgumentsAreSentAsGivenAndTheInstanceIsAlwaysZero) {
    auto transport = ScriptedSOAPTransport::answering(200, envelope("<u:SetVolumeResponse xmlns:u=\"x\"/>"));
    auto television = renderer(transport);
    television.renderingControlURL = "http://192.168.1.20:52235/RenderingControl/control";
    boost::asio::io_context io;
    const std::string rendering = "urn:schemas-upnp-org:service:RenderingControl:1";
    // The URL and service are passed explicitly, because volume belongs to a different service
    // from the playback one stored in the television.
    test::runAwaitable(io, television.invoke("SetVolume", "<Channel>Master</Channel><DesiredVolume>7</DesiredVolume>",
                                             *television.renderingControlURL, rendering));
    const auto request = transport->requests().at(0);
    EXPECT_EQ(request.url, *television.renderingControlURL);
    EXPECT_EQ(request.headers.get("SOAPAction"), "\"" + rendering + "#SetVolume\"");
    // The namespace follows the service given in the call, not the television's own, and the
    // arguments are inserted as ready-made XML without escaping.
    EXPECT_EQ(request.body,
              "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
              "<u:SetVolume xmlns:u=\""
                  + rendering
                  + "\"><InstanceID>0</InstanceID>"
                    "<Channel>Master</Channel><DesiredVolume>7</DesiredVolume></u:SetVolume></s:Body></s:Envelope>");
}

}  // namespace
}  // namespace vistagon
