// The simulated TV on 127.0.0.1, driven over HTTP: its description, every action with its faults, and the quirks.
#include <gtest/gtest.h>

#include "VistagonServer/Television/TelevisionError.h"
#include "tests/VistagonServer/Simulator/SimulatedTelevisionFixture.h"
#include "tests/support/LoopbackHttp.h"

namespace vistagon::simulator::test {
namespace {

using namespace std::chrono_literals;

// Adds shortcuts that talk to the TV over HTTP as a control point would, so the calls they make
// show up in its recorded actions too.
class SimulatedTelevisionControl : public SimulatedTelevisionTest {
protected:
    // A TV with a video set (and its media served), in STOPPED.
    void setVideo(const std::string& name = "movie.mkv", const std::string& duration = "0:01:40",
                  const std::string& extra = {}, const std::string& upnpClass = "object.item.videoItem") {
        media.serve(name, {std::string(300000, 'v')});
        const auto answer =
            soap(*television, "SetAVTransportURI",
                 uriArguments(media.url(name), videoMetadata(media.url(name), duration, extra, upnpClass)));
        ASSERT_EQ(answer.status, 200) << answer.body;
    }
    // Asks by SOAP and not through the object, so every use adds a GetTransportInfo to
    // television->actions(). The answer must contain the state, since the optional is read
    // unchecked.
    std::string state() { return *soap(*television, "GetTransportInfo").value("CurrentTransportState"); }
    // Every fault comes with status 500. The check is not fatal, so an answer without a fault
    // still returns, as nullopt, and fails the comparison at the caller as well.
    std::optional<std::string> errorCode(const Soap& answer) {
        EXPECT_EQ(answer.status, 500);
        return answer.value("errorCode");
    }
};

TEST_F(SimulatedTelevisionControl, ServesItsDescriptionAndOnlyItsControlPaths) {
    // The ampersand makes the escaping visible: the description has to carry it as an entity,
    // behind the [TV] prefix that the simulator puts before the name.
    startTelevision([](auto& settings) { settings.name = "Kitchen & Hall"; });
    EXPECT_TRUE(television->descriptionURL().starts_with("http://127.0.0.1:"));
    auto description = vistagon::test::sendHttp(HttpClientRequest::get(television->descriptionURL()));
    EXPECT_EQ(description.status, 200);
    EXPECT_EQ(description.headers.get("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_TRUE(description.body.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?><root xmlns="));
    EXPECT_NE(description.body.find("<friendlyName>[TV] Kitchen &amp; Hall</friendlyName>"), std::string::npos);
    EXPECT_NE(description.body.find("<manufacturer>Samsung Electronics</manufacturer><modelName>UE55TU7000"),
              std::string::npos);
    const auto rendering = description.body.find("<serviceId>urn:upnp-org:serviceId:RenderingControl<");
    const auto transport = description.body.find("<serviceId>urn:upnp-org:serviceId:AVTransport<");
    // find gives npos, the largest value, for missing text. This comparison together with the next
    // one therefore proves that both services are present and that RenderingControl comes first.
    EXPECT_LT(rendering, transport);
    EXPECT_NE(transport, std::string::npos);
    EXPECT_EQ(description.body.find("ConnectionManager"), std::string::npos);

    // Cuts the description address before /dmr/ to get scheme, host and port, from which the other
    // paths are built.
    const auto base = television->descriptionURL().substr(0, television->descriptionURL().find("/dmr/"));
    EXPECT_EQ(vistagon::test::sendHttp(HttpClientRequest::get(base + "/AVTransport_1.xml")).status, 404);
    // Either control path reaches the one handler: the SOAPAction decides.
    auto request = soapRequest(*television, "GetVolume", {}, "RenderingControl");
    request.url = base + "/upnp/control/AVTransport1";
    EXPECT_EQ(send(request).value("CurrentVolume"), "20");
    EXPECT_EQ(soap(*television, "GetVolume", {}, "RenderingControl").value("CurrentVolume"), "20");
}

TEST_F(SimulatedTelevisionControl, StartsEmptyAndRefusesAHostThatIsNotIPv4) {
    startTelevision();
    EXPECT_EQ(television->transportState(), "NO_MEDIA_PRESENT");
    EXPECT_EQ(television->volumeLevel(), 20);
    EXPECT_FALSE(television->isMuted());
    EXPECT_EQ(television->positionSeconds(), 0);
    EXPECT_TRUE(television->actions().empty());
    EXPECT_TRUE(television->mediaRequests().empty());
    // Lists the default quirks in the order of their fields, so a changed default shows up here
    // and not as a puzzling failure in a test that relies on it.
    EXPECT_EQ(SimulatedTelevision::Quirks{},
              (SimulatedTelevision::Quirks{true, true, true, true, std::nullopt, std::nullopt, false}));

    SimulatedTelevision::Settings settings;
    settings.host = "localhost";
    try {
        // Not awaited: the error has to come from the call itself, before there is any TV to run.
        SimulatedTelevision::start(loop.context().get_executor(), clock, settings);
        ADD_FAILURE() << "a host name was accepted";
    } catch (const TelevisionError& error) {
        EXPECT_EQ(error.kind(), TelevisionError::Kind::invalidAddress);
    }
}

TEST_F(SimulatedTelevisionControl, PlaysPausesSeeksAndStopsWithItsFaults) {
    startTelevision();
    // With no media set, Play and Seek are refused with 701. A missing and an empty CurrentURI
    // both give 402, and neither moves the TV out of NO_MEDIA_PRESENT.
    EXPECT_EQ(errorCode(soap(*television, "Play")), "701");
    EXPECT_EQ(errorCode(soap(*television, "Seek", "<Unit>REL_TIME</Unit><Target>0:00:10</Target>")), "701");
    EXPECT_EQ(errorCode(soap(*television, "SetAVTransportURI", "<CurrentURIMetaData/>")), "402");
    EXPECT_EQ(errorCode(soap(*television, "SetAVTransportURI", "<CurrentURI></CurrentURI>")), "402");
    EXPECT_EQ(state(), "NO_MEDIA_PRESENT");
    setVideo();
    EXPECT_EQ(state(), "STOPPED");
    // A video that is set but stopped can be neither paused nor sought, so the same 701 comes back
    // although there is media now.
    EXPECT_EQ(errorCode(soap(*television, "Pause")), "701");
    EXPECT_EQ(errorCode(soap(*television, "Seek", "<Target>0:00:10</Target>")), "701");

    EXPECT_EQ(soap(*television, "Play", "<Speed>1</Speed>").status, 200);
    EXPECT_EQ(state(), "PLAYING");
    // The fixture's clock moves only when told to, so five seconds of playback are exact and take
    // no real time.
    clock.advance(5s);
    auto position = soap(*television, "GetPositionInfo");
    EXPECT_EQ(position.value("RelTime"), "00:00:05");
    EXPECT_EQ(position.value("TrackDuration"), "00:01:40");
    EXPECT_EQ(position.value("TrackURI"), media.url("movie.mkv"));
    EXPECT_NE(position.value("TrackMetaData")->find("<dc:title>Video</dc:title>"), std::string::npos);

    EXPECT_EQ(soap(*television, "Pause").status, 200);
    EXPECT_EQ(state(), "PAUSED_PLAYBACK");
    // Half a minute passes while paused and the position must stay at 5.
    clock.advance(30s);
    EXPECT_EQ(television->positionSeconds(), 5);
    // 0:01:40 is the full 100 seconds, and a target at the very end is already out of range: 711.
    // A target that is no time at all gives 701 instead.
    EXPECT_EQ(errorCode(soap(*television, "Seek", "<Target>0:01:40</Target>")), "711");
    EXPECT_EQ(errorCode(soap(*television, "Seek", "<Target>soon</Target>")), "701");
    // A seek from pause plays on this kind of set.
    EXPECT_EQ(soap(*television, "Seek", "<Unit>REL_TIME</Unit><Target>0:01:00</Target>").status, 200);
    EXPECT_EQ(state(), "PLAYING");
    EXPECT_EQ(television->positionSeconds(), 60);
    clock.advance(2s);
    EXPECT_EQ(television->positionSeconds(), 62);

    EXPECT_EQ(soap(*television, "Stop").status, 200);
    EXPECT_EQ(state(), "STOPPED");
    EXPECT_EQ(television->positionSeconds(), 0);
    // Each opening fetched the media once, from the matching byte offset.
    const auto requests = television->mediaRequests();
    // Two fetches: Play opened the file from 0 and the seek opened it again. For the seek, 60 of
    // 100 seconds in 300000 bytes gives 180000. Neither the refused seeks nor the pause fetched
    // anything.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "bytes=0-");
    EXPECT_EQ(requests[1].range, "bytes=180000-");
    // Refused actions are recorded along with accepted ones, and the GetTransportInfo entries come
    // from state(). Adding or moving a call above changes this list.
    EXPECT_EQ(television->actions(), (std::vector<std::string>{"Play",
                                                               "Seek",
                                                               "SetAVTransportURI",
                                                               "SetAVTransportURI",
                                                               "GetTransportInfo",
                                                               "SetAVTransportURI",
                                                               "GetTransportInfo",
                                                               "Pause",
                                                               "Seek",
                                                               "Play",
                                                               "GetTransportInfo",
                                                               "GetPositionInfo",
                                                               "Pause",
                                                               "GetTransportInfo",
                                                               "Seek",
                                                               "Seek",
                                                               "Seek",
                                                               "GetTransportInfo",
                                                               "Stop",
                                                               "GetTransportInfo"}));
}

TEST_F(SimulatedTelevisionControl, QuirksOfPausingAndSeekingFromPause) {
    struct Case {
        std::string name;
        std::string upnpClass;
        std::string extra;
        bool quirksOn;
        std::string pauseCode;  // empty: the pause is accepted
    };
    // Each kind of media runs once with the quirks and once without. The live rows carry a res
    // element whose DLNA.ORG_OP=00 says that the stream cannot be sought, and this is what marks
    // an ordinary video item as live.
    const std::vector<Case> cases = {
        {"photo", "object.item.imageItem.photo", "", true, "701"},
        {"photo", "object.item.imageItem.photo", "", false, ""},
        {"live", "object.item.videoItem", "<res protocolInfo=\"http-get:*:video/mp2t:DLNA.ORG_OP=00\">x</res>", true,
         "701"},
        {"live", "object.item.videoItem", "<res protocolInfo=\"http-get:*:video/mp2t:DLNA.ORG_OP=00\">x</res>", false,
         ""},
    };
    for (const auto& [name, upnpClass, extra, quirksOn, pauseCode] : cases) {
        SCOPED_TRACE(name + (quirksOn ? " with quirks" : " without quirks"));
        // The three quirks are switched together. With them on the pause is refused and the seek
        // is never reached; with them off the pause holds, and a seek from pause moves to 30
        // seconds but stays paused.
        startTelevision([quirksOn](auto& settings) {
            settings.quirks.rejectsPausingPhotos = quirksOn;
            settings.quirks.rejectsPausingLiveStreams = quirksOn;
            settings.quirks.playsAfterSeekFromPause = quirksOn;
        });
        setVideo(name, "0:01:40", extra, upnpClass);
        ASSERT_EQ(soap(*television, "Play").status, 200);
        const auto pause = soap(*television, "Pause");
        if (pauseCode.empty()) {
            EXPECT_EQ(pause.status, 200);
            EXPECT_EQ(state(), "PAUSED_PLAYBACK");
            ASSERT_EQ(soap(*television, "Seek", "<Target>0:00:30</Target>").status, 200);
            EXPECT_EQ(state(), "PAUSED_PLAYBACK");
            EXPECT_EQ(television->positionSeconds(), 30);
        } else {
            EXPECT_EQ(errorCode(pause), pauseCode);
            EXPECT_EQ(pause.value("errorDescription"), "Transition not available");
            EXPECT_EQ(state(), "PLAYING");
        }
        loop.await(television->stop());
    }
}

TEST_F(SimulatedTelevisionControl, VolumeMuteAndUnknownActions) {
    startTelevision();
    // Whole numbers from 0 to 100 are accepted, a plus sign included. Numbers outside that range,
    // surrounding spaces, an empty value and a number too long for an integer are all refused with
    // 402. The order matters: +7 is the last accepted level, so 7 is expected after the loop and
    // shows that no refused value got through.
    const std::vector<std::pair<std::string, int>> volumes = {{"100", 200}, {"0", 200},  {"+7", 200},
                                                              {"101", 500}, {"-1", 500}, {" 50", 500},
                                                              {"50 ", 500}, {"", 500},   {"99999999999999999999", 500}};
    for (const auto& [level, status] : volumes) {
        const auto answer =
            soap(*television, "SetVolume", "<Channel>Master</Channel><DesiredVolume>" + level + "</DesiredVolume>",
                 "RenderingControl");
        EXPECT_EQ(answer.status, status) << "'" << level << "'";
        if (status == 500) {
            EXPECT_EQ(answer.value("errorCode"), "402") << level;
        }
    }
    EXPECT_EQ(television->volumeLevel(), 7);
    EXPECT_EQ(errorCode(soap(*television, "SetVolume", "", "RenderingControl")), "402");

    // TRUE and 1 mute; any other word, or no argument, unmutes. The rows alternate, so each one
    // has to change what the row before it left behind.
    const std::vector<std::pair<std::string, bool>> mutes = {{"<DesiredMute>TRUE</DesiredMute>", true},
                                                             {"<DesiredMute>yes</DesiredMute>", false},
                                                             {"<DesiredMute>1</DesiredMute>", true},
                                                             {"", false}};
    for (const auto& [arguments, muted] : mutes) {
        EXPECT_EQ(soap(*television, "SetMute", arguments, "RenderingControl").status, 200);
        EXPECT_EQ(television->isMuted(), muted) << arguments;
        EXPECT_EQ(soap(*television, "GetMute", "", "RenderingControl").value("CurrentMute"), muted ? "1" : "0");
    }
    // Takes a valid request and swaps its body for one with a broken end tag. The TV is muted
    // first because an unreadable body counts as having no arguments, which unmutes with status
    // 200; without that step the change could not be seen.
    auto garbage = soapRequest(*television, "SetMute", "", "RenderingControl");
    ASSERT_EQ(soap(*television, "SetMute", "<DesiredMute>1</DesiredMute>", "RenderingControl").status, 200);
    garbage.body = "<DesiredMute>1</DesiredMute";
    EXPECT_EQ(send(garbage).status, 200);
    EXPECT_FALSE(television->isMuted());
    ASSERT_EQ(soap(*television, "SetVolume", "<DesiredVolume>0</DesiredVolume>", "RenderingControl").status, 200);
    // Silent although not muted: a volume of 0 is enough.
    EXPECT_TRUE(television->isSilent());

    EXPECT_EQ(errorCode(soap(*television, "Next")), "401");
    EXPECT_EQ(errorCode(soap(*television, "GetMediaInfo")), "401");
    const auto log = logLines();
    // GetMediaInfo was sent after Next, yet Next is the last line, because the log leaves out
    // actions that start with Get. A refused action is logged with the state the TV is in.
    EXPECT_EQ(log.back(), "Next \u2192 NO_MEDIA_PRESENT");
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& line) { return line.starts_with("Get"); }), 0);
}

TEST_F(SimulatedTelevisionControl, RefusesVolumeLevelsWhenTheQuirkIsOn) {
    startTelevision([](auto& settings) { settings.quirks.rejectsVolumeLevels = true; });
    // 50 is a valid level, so the refusal can come only from the quirk. The volume keeps its
    // starting value of 20.
    const auto answer = soap(*television, "SetVolume", "<DesiredVolume>50</DesiredVolume>", "RenderingControl");
    EXPECT_EQ(errorCode(answer), "501");
    EXPECT_EQ(answer.value("errorDescription"), "Action Failed");
    EXPECT_EQ(television->volumeLevel(), 20);
}

TEST_F(SimulatedTelevisionControl, BadRequestsGetAFaultOrAClientErrorNeverACrash) {
    startTelevision();
    const std::string setAction = "\"urn:schemas-upnp-org:service:AVTransport:1#SetAVTransportURI\"";
    // Sends a body of the test's choosing under a chosen header. The default "-" stands for the
    // correct SOAPAction, nullopt takes the header away, and any other text is sent as it is.
    const auto withBody = [this, &setAction](std::string body, std::optional<std::string> action = std::string("-")) {
        auto request = soapRequest(*television, "SetAVTransportURI");
        request.body = std::move(body);
        request.maxBodyBytes = 1 << 20;
        if (action)
            request.headers.set("SOAPAction", *action == "-" ? setAction : *action);
        else
            request.headers.remove("SOAPAction");
        return send(std::move(request));
    };
    const auto setURI = soapRequest(*television, "SetAVTransportURI", uriArguments("http://127.0.0.1:1/x", "")).body;
    // The address exists only as an entity declared in the DOCTYPE. The 402 expected for it shows
    // that the entity was not turned into a usable CurrentURI.
    const std::string entities = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY u \"http://127.0.0.1:1/x\">]>"
                                 "<a><CurrentURI>&u;</CurrentURI></a>";
    // A body from which no address can be read gets the same 402 as a missing argument, whether it
    // is plain text, uses an entity or holds bytes that are not UTF-8.
    EXPECT_EQ(withBody("not xml at all").value("errorCode"), "402");
    EXPECT_EQ(withBody(entities).value("errorCode"), "402");
    EXPECT_EQ(withBody("<a>\xff\xfe</a>").value("errorCode"), "402");
    // Here the body is good and the header is not. No header, an empty one and one made only of
    // hash signs all yield no action name, so 401 comes back before the body matters.
    EXPECT_EQ(withBody(setURI, std::nullopt).value("errorCode"), "401");
    EXPECT_EQ(withBody(setURI, "").value("errorCode"), "401");
    EXPECT_EQ(withBody(setURI, "\"###\"").value("errorCode"), "401");
    // One byte more than a mebibyte. It is turned away at the HTTP level with 413, so there is no
    // fault to read a code from.
    EXPECT_EQ(withBody(std::string(1024 * 1024 + 1, ' ')).status, 413);
    // Checked before the valid request at the end, to show that none of the refused ones set an
    // address.
    EXPECT_EQ(television->currentURI(), std::nullopt);
    // Without its closing quote the action loses its last letter, as the set reads it.
    EXPECT_EQ(withBody(setURI, "urn:schemas-upnp-org:service:AVTransport:1#SetAVTransportURI").value("errorCode"),
              "401");
    EXPECT_EQ(withBody(setURI).status, 200);
    EXPECT_EQ(television->currentURI(), "http://127.0.0.1:1/x");
    EXPECT_EQ(vistagon::test::curlStatus("-X DELETE " + television->descriptionURL()), "404");
}

TEST_F(SimulatedTelevisionControl, AnswerDelayWaitsOnTheClockAndPositionLagIsSubtracted) {
    // Both ranges have equal ends, so each drawn value is certain: 3 seconds of delay and 5 of
    // lag.
    startTelevision([](auto& settings) {
        settings.quirks.answerDelay = SimulatedTelevision::SecondsRange{3, 3};
        settings.quirks.positionLag = SimulatedTelevision::SecondsRange{5, 5};
    });
    auto answer = soapLater(*television, "GetPositionInfo");
    // The clock may be advanced only once the request has reached its sleep. Advanced earlier, the
    // three seconds would be over before the sleep began and the answer would never come.
    ASSERT_TRUE(eventually([this] { return clock.pendingSleeps() == 1; }));
    // An action is recorded after its delay and not on arrival.
    EXPECT_TRUE(television->actions().empty());
    clock.advance(3s);
    EXPECT_EQ(answer.get().value("RelTime"), "00:00:00");

    // The lag of 5 takes 3.5 below zero, and the reported time stops at zero instead of going
    // negative.
    television->movePosition(3.5);
    answer = soapLater(*television, "GetPositionInfo");
    ASSERT_TRUE(eventually([this] { return clock.pendingSleeps() == 1; }));
    clock.advance(3s);
    EXPECT_EQ(answer.get().value("RelTime"), "00:00:00");
    // Moves add up: 3.5 + 62.4 is 65.9, less the lag 60.9, and the fraction is dropped, which
    // gives 00:01:00.
    television->movePosition(62.4);
    answer = soapLater(*television, "GetPositionInfo");
    ASSERT_TRUE(eventually([this] { return clock.pendingSleeps() == 1; }));
    clock.advance(3s);
    EXPECT_EQ(answer.get().value("RelTime"), "00:01:00");
    EXPECT_EQ(television->actions().size(), 3u);
}

}  // namespace
}  // namespace vistagon::simulator::test
