// Steering a TV: against the simulated TV over loopback, and against scripted answers for what a TV may send.
#include "VistagonServer/Television/Television.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/XmlText.h"
#include "VistagonServer/Television/TelevisionError.h"
#include "VistagonServer/Television/URLSessionSOAP.h"
#include "tests/VistagonServer/Simulator/SimulatedTelevisionFixture.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/ScriptedSOAPTransport.h"
#include "tests/support/AsyncTestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using test::ScriptedSOAPTransport;

// Adds to the simulated TV's fixture a control point that talks to it over HTTP. A test calls
// startTelevision first, since controlPoint reads the running TV's address and settings.
class TelevisionControlTest : public simulator::test::SimulatedTelevisionTest {
protected:
    // The control point as discovery would build it, timing its requests on the TV's clock.
    Television controlPoint() {
        const auto& description = television->descriptionURL();
        // Keeps what stands before "/dmr/", the part that both control paths are joined to.
        const auto base = description.substr(0, description.find("/dmr/"));
        Television result;
        result.deviceName = "[TV] Living Room";
        result.controlURL = base + "/upnp/control/AVTransport1";
        result.service = std::string(Television::avTransportService);
        result.renderingControlURL = base + "/upnp/control/RenderingControl1";
        result.udn = television->settings().udn;
        result.model = television->settings().model;
        // Sharing the fixture's clock lets a test trigger a request's time-out by advancing it.
        result.soap = std::make_shared<URLSessionSOAP>(clock);
        return result;
    }

    // Sets the URI and then starts it, as two separate actions. The default length of 0:01:40 is
    // the 100 s that playback reports, and the limit for a seek.
    void load(const Television& tv, const std::string& name, const std::string& duration = "0:01:40") {
        const auto url = media.url(name);
        loop.await(tv.invoke("SetAVTransportURI",
                             simulator::test::uriArguments(url, simulator::test::videoMetadata(url, duration)),
                             tv.controlURL, tv.service));
        loop.await(tv.invoke("Play", "<Speed>1</Speed>", tv.controlURL, tv.service));
    }
};

TEST_F(TelevisionControlTest, VolumeAndMuteOfTheSimulatedTelevision) {
    startTelevision();
    const auto tv = controlPoint();
    EXPECT_EQ(loop.await(tv.volume()), (TelevisionVolume{20, false}));

    // Levels sent are clamped to 0...100.
    for (const auto& [asked, sent] : std::vector<std::pair<std::int64_t, int>>{{150, 100}, {-5, 0}, {37, 37}}) {
        loop.await(tv.setVolume(asked));
        EXPECT_EQ(television->volumeLevel(), sent) << asked;
    }
    loop.await(tv.setMuted(true));
    EXPECT_TRUE(television->isMuted());
    // Muting leaves the level as it was.
    EXPECT_EQ(loop.await(tv.volume()), (TelevisionVolume{37, true}));
    loop.await(tv.setMuted(false));
    EXPECT_FALSE(television->isMuted());
}

TEST_F(TelevisionControlTest, PausesResumesSeeksStopsAndSamplesTheSimulatedTelevision) {
    startTelevision();
    // The content is mere filler; title and length reach the TV through the metadata that load
    // sends.
    media.serve("movie.mkv", {std::string(1000, 'm')});
    const auto tv = controlPoint();
    load(tv, "movie.mkv");

    auto sample = loop.await(tv.playback());
    EXPECT_EQ(sample.state, TelevisionPlaybackState::playing);
    EXPECT_EQ(sample.mediaURL, media.url("movie.mkv"));
    EXPECT_EQ(sample.positionSeconds, 0);
    EXPECT_EQ(sample.durationSeconds, 100);
    EXPECT_EQ(sample.title, "Video");

    // The TV's position follows this clock, so it can be checked as an exact number: 0 before, 10
    // after.
    clock.advance(10s);
    const auto position = loop.await(tv.position(clock));
    EXPECT_EQ(position.mediaURL, media.url("movie.mkv"));
    ASSERT_TRUE(position.sample);
    // The clock stands still during the request, so sent and received are the same moment. The
    // reading of 10 covers 10 to 11.
    EXPECT_EQ(*position.sample, remote::TelevisionClock::Sample::wholeSecond(clock.now(), clock.now(), 10));
    EXPECT_EQ(position.sample->upper, 11);

    loop.await(tv.control(TelevisionControl::pause));
    EXPECT_EQ(loop.await(tv.playback()).state, TelevisionPlaybackState::paused);
    // These five seconds pass while paused and must not count: after resuming the position is
    // still 10.
    clock.advance(5s);
    loop.await(tv.control(TelevisionControl::resume));
    // This call gives the TV's own word, where playback gives the state translated.
    EXPECT_EQ(loop.await(tv.transportState()), "PLAYING");
    EXPECT_EQ(television->positionSeconds(), 10);

    loop.await(tv.seek(65));
    EXPECT_EQ(television->positionSeconds(), 65);
    EXPECT_EQ(loop.await(tv.playback()).positionSeconds, 65);
    // A seek past the end is the TV's fault, passed on with its code.
    try {
        // 3725 s lies far beyond the 100 s that were loaded.
        loop.await(tv.seek(3725));
        ADD_FAILURE() << "a seek past the end succeeded";
    } catch (const TelevisionError& error) {
        EXPECT_EQ(error.kind(), TelevisionError::Kind::fault);
        EXPECT_EQ(error.code(), "711");
    }

    loop.await(tv.stop(clock));
    EXPECT_EQ(television->transportState(), "STOPPED");
    // Counts the Stop actions that reached the TV, so a call that sends nothing leaves the number
    // unchanged. Both iterators come from one local copy of the list.
    const auto stops = [this] {
        const auto actions = television->actions();
        return std::count(actions.begin(), actions.end(), "Stop");
    };
    EXPECT_EQ(stops(), 1);
    // Already stopped: nothing more is sent.
    loop.await(tv.stop(clock));
    EXPECT_EQ(stops(), 1);
    // Unlike stop, this command does not look at the state first, so a second Stop goes out to a
    // TV that has already stopped.
    loop.await(tv.control(TelevisionControl::stop));
    EXPECT_EQ(stops(), 2);
}

// The control point's time-out runs on the TV's clock: a TV that waits 6 s on it is given up when that clock,
// not real time, has passed 5 s.
TEST_F(TelevisionControlTest, RequestsAreTimedOnTheTelevisionsClock) {
    startTelevision([](auto& settings) {
        // Equal bounds make the delay exactly 6 s.
        settings.quirks.answerDelay = simulator::SimulatedTelevision::SecondsRange{6, 6};
    });
    const auto tv = controlPoint();
    // Started as a future, because the test's own thread must stay free to advance the clock while
    // the request is pending.
    auto answer = boost::asio::co_spawn(loop.context(), tv.transportState(), boost::asio::use_future);
    // The two sleeps are the TV's delay of 6 s and the time-out of 5 s. Advancing before both are
    // waiting would let the later one count from a later start, and the time-out might not be
    // reached.
    ASSERT_TRUE(simulator::test::eventually([this] { return clock.pendingSleeps() == 2; }));
    // A tenth of a real second changes nothing while the clock stands still.
    EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout);
    // Five seconds reach the time-out but not the answer due at six, so the outcome does not
    // depend on a race.
    clock.advance(5s);
    try {
        answer.get();
        ADD_FAILURE() << "answered";
    } catch (const HttpClientError& error) {
        // A time-out surfaces as the HTTP client's own error, not as a TelevisionError.
        EXPECT_EQ(error.kind(), HttpClientError::Kind::timedOut);
    }
}

// A scripted renderer: the answer document of each action, with its value elements.
std::shared_ptr<ScriptedSOAPTransport> renderer(std::map<std::string, std::string> values,
                                                std::set<std::string> failing = {}) {
    // Every action that does not fail gets all the values, and the caller picks those it needs.
    // One map can thus serve both GetTransportInfo and GetPositionInfo.
    return std::make_shared<ScriptedSOAPTransport>(
        [values = std::move(values), failing = std::move(failing)](const SOAPRequest& request) {
            const std::string action(request.headers.get("SOAPAction").value_or(""));
            // The header's value stands in quotes, so the length leaves out the "#" and the
            // closing quote. For "x#Seek" with its quotes, 8 characters with "#" at 2, this takes
            // 4 from index 3: Seek.
            const auto name = action.substr(action.find('#') + 1, action.size() - action.find('#') - 2);
            if (failing.contains(name))
                return SOAPResponse{"", 500};
            std::string body;
            // Values go in unescaped, so a test that passes markup as a value has to escape it
            // first.
            for (const auto& [element, value] : values)
                body += "<" + element + ">" + value + "</" + element + ">";
            return SOAPResponse{"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" + name
                                    + "Response xmlns:u=\"urn:x\">" + body + "</u:" + name
                                    + "Response></s:Body></s:Envelope>",
                                200};
        });
}

// The transport answers in place of a network, so nothing connects to these URLs. Their different
// paths show which service a request was meant for.
Television scripted(std::shared_ptr<ScriptedSOAPTransport> transport) {
    Television tv;
    tv.deviceName = "TV";
    tv.controlURL = "http://127.0.0.1:9/AVTransport";
    tv.service = std::string(Television::avTransportService);
    tv.renderingControlURL = "http://127.0.0.1:9/RenderingControl";
    tv.soap = std::move(transport);
    return tv;
}

// Drives one operation to its end on a context of its own and returns its result or throws its
// error. It suits operations that do not wait on a clock the test must move.
template <typename T>
T run(boost::asio::awaitable<T> operation) {
    boost::asio::io_context context;
    return test::runAwaitable(context, std::move(operation));
}

// Gives the TelevisionError as a value, or nothing on success. Any other exception passes through
// and fails the test.
std::optional<TelevisionError> failure(boost::asio::awaitable<void> operation) {
    try {
        run(std::move(operation));
    } catch (const TelevisionError& error) {
        return error;
    }
    return std::nullopt;
}

// The level must be a whole number from first to last character, with one optional sign. It is not
// held to 0...100 on reading, so 250 and -3 pass, while twenty nines overflow and are refused. A
// mute value that is absent or not understood counts as not muted.
TEST(TelevisionControlAnswers, VolumeIsADecimalIntegerAndMuteOneOrTrue) {
    struct Case {
        std::string volume;
        std::optional<std::string> mute;
        std::optional<TelevisionVolume> expected;
    };
    const std::vector<Case> cases = {
        {"42", "TRUE", TelevisionVolume{42, true}},
        {"42", "1", TelevisionVolume{42, true}},
        {"+7", "0", TelevisionVolume{7, false}},
        {"-3", "false", TelevisionVolume{-3, false}},
        {"250", std::nullopt, TelevisionVolume{250, false}},
        {"7", "yes", TelevisionVolume{7, false}},
        {" 42", "0", std::nullopt},
        {"4.2", "0", std::nullopt},
        {"", "0", std::nullopt},
        {"+-4", "0", std::nullopt},
        {"99999999999999999999", "0", std::nullopt},
    };
    for (const auto& [volume, mute, expected] : cases) {
        std::map<std::string, std::string> values{{"CurrentVolume", volume}};
        // An absent mute leaves the element out of the answer altogether, rather than sending it
        // empty.
        if (mute)
            values["CurrentMute"] = *mute;
        const auto tv = scripted(renderer(values));
        if (expected) {
            EXPECT_EQ(run(tv.volume()), *expected) << volume;
        } else {
            try {
                run(tv.volume());
                ADD_FAILURE() << "accepted \"" << volume << "\"";
            } catch (const TelevisionError& error) {
                // An unreadable level is reported just like a refused action, under the action's
                // name.
                EXPECT_EQ(error, TelevisionError::rejected("GetVolume")) << volume;
            }
        }
    }
}

TEST(TelevisionControlAnswers, WhatIsSentForEachCommand) {
    struct Case {
        std::function<boost::asio::awaitable<void>(const Television&)> operation;
        std::string soapAction;
        std::string arguments;
        std::string url;
    };
    const std::string avTransport = "urn:schemas-upnp-org:service:AVTransport:1#";
    const std::string rendering = "urn:schemas-upnp-org:service:RenderingControl:1#";
    // Times are written as hours, minutes and seconds: 3725 becomes 01:02:05 and 360000 becomes
    // 100:00:00. The volume of 150 is already clamped when it is sent.
    const std::vector<Case> cases = {
        {[](const Television& tv) { return tv.seek(3725); }, avTransport + "Seek",
         "<Unit>REL_TIME</Unit><Target>01:02:05</Target>", "http://127.0.0.1:9/AVTransport"},
        {[](const Television& tv) { return tv.seek(0); }, avTransport + "Seek",
         "<Unit>REL_TIME</Unit><Target>00:00:00</Target>", "http://127.0.0.1:9/AVTransport"},
        {[](const Television& tv) { return tv.seek(360000); }, avTransport + "Seek",
         "<Unit>REL_TIME</Unit><Target>100:00:00</Target>", "http://127.0.0.1:9/AVTransport"},
        {[](const Television& tv) { return tv.control(TelevisionControl::pause); }, avTransport + "Pause", "",
         "http://127.0.0.1:9/AVTransport"},
        {[](const Television& tv) { return tv.control(TelevisionControl::resume); }, avTransport + "Play",
         "<Speed>1</Speed>", "http://127.0.0.1:9/AVTransport"},
        {[](const Television& tv) { return tv.control(TelevisionControl::stop); }, avTransport + "Stop", "",
         "http://127.0.0.1:9/AVTransport"},
        {[](const Television& tv) { return tv.setMuted(true); }, rendering + "SetMute",
         "<Channel>Master</Channel><DesiredMute>1</DesiredMute>", "http://127.0.0.1:9/RenderingControl"},
        {[](const Television& tv) { return tv.setMuted(false); }, rendering + "SetMute",
         "<Channel>Master</Channel><DesiredMute>0</DesiredMute>", "http://127.0.0.1:9/RenderingControl"},
        {[](const Television& tv) { return tv.setVolume(150); }, rendering + "SetVolume",
         "<Channel>Master</Channel><DesiredVolume>100</DesiredVolume>", "http://127.0.0.1:9/RenderingControl"},
    };
    for (const auto& [operation, soapAction, arguments, url] : cases) {
        // A new transport for each case, so the single request found below belongs to this
        // command.
        const auto transport = renderer({});
        // The temporary television lives until the end of this statement, by which time run has
        // finished the operation.
        run(operation(scripted(transport)));
        const auto requests = transport->requests();
        // Must hold before requests[0] is read.
        ASSERT_EQ(requests.size(), 1u) << soapAction;
        EXPECT_EQ(requests[0].url, url);
        EXPECT_EQ(requests[0].headers.get("SOAPAction"), "\"" + soapAction + "\"");
        EXPECT_FALSE(requests[0].body.starts_with("<?xml")) << requests[0].body;
        // The arguments have to fill the whole space between the instance and the closing tag. For
        // Pause and Stop, whose arguments are empty, this shows that nothing else is sent.
        EXPECT_NE(requests[0].body.find("<InstanceID>0</InstanceID>" + arguments + "</u:"), std::string::npos)
            << requests[0].body;
    }
}

TEST(TelevisionControlAnswers, RefusalsThatSendNothing) {
    // Shared by all the televisions below, so the one check at the end covers every call.
    const auto transport = renderer({});
    auto withoutRendering = scripted(transport);
    withoutRendering.renderingControlURL.reset();
    // Built in a lambda called at once, so the receiver can be given the scripted transport and
    // still be const.
    const auto cast = [&] {
        auto tv = Television::castReceiver({"a1b2", "Kitchen", std::nullopt});
        tv.soap = transport;
        return tv;
    }();

    // A negative time is refused on the spot, for a Cast receiver as for a renderer, rather than
    // turned into 00:00:00.
    EXPECT_EQ(failure(scripted(transport).seek(-1)), TelevisionError::rejected("Seek"));
    EXPECT_EQ(failure(cast.seek(-1)), TelevisionError::rejected("Seek"));
    // Without the URL the command is refused under its own name, not sent to the AVTransport URL
    // instead.
    EXPECT_EQ(failure(withoutRendering.setVolume(10)), TelevisionError::rejected("SetVolume"));
    EXPECT_EQ(failure(withoutRendering.setMuted(true)), TelevisionError::rejected("SetMute"));
    // Written out because failure takes operations without a result, and volume returns one.
    try {
        run(withoutRendering.volume());
        ADD_FAILURE() << "volume without RenderingControl";
    } catch (const TelevisionError& error) {
        EXPECT_EQ(error, TelevisionError::rejected("GetVolume"));
    }
    // Stopping a Cast receiver before a new video is loaded sends nothing.
    EXPECT_EQ(failure(cast.stop()), std::nullopt);
    EXPECT_TRUE(transport->requests().empty());
}

// A sample joins two answers: the state, without which there is no sample, and the position
// details, each of which may be missing by itself.
TEST(TelevisionControlAnswers, PlaybackSamples) {
    // Escaped because the document travels as text inside TrackMetaData. Of the two titles the
    // first counts, with the white space around it removed, the Unicode kinds included.
    const auto metadata = xmlEscaped(
        "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><item><dc:title>\n\u3000The Film\u00A0\n</dc:title>"
        "<dc:title>Second</dc:title></item></DIDL-Lite>");
    auto sample = run(scripted(renderer({{"CurrentTransportState", "PAUSED_PLAYBACK"},
                                         {"TrackURI", "http://10.0.0.2:8200/video/3"},
                                         {"RelTime", "0:00:00"},
                                         {"TrackDuration", "0:00:00"},
                                         {"TrackMetaData", metadata}}))
                          .playback());
    EXPECT_EQ(sample.state, TelevisionPlaybackState::paused);
    EXPECT_EQ(sample.mediaURL, "http://10.0.0.2:8200/video/3");
    EXPECT_EQ(sample.positionSeconds, 0);
    // A duration of zero means that none is known, while a position of zero is a real position.
    EXPECT_EQ(sample.durationSeconds, std::nullopt);
    EXPECT_EQ(sample.title, "The Film");

    // A state outside the seven reads as unknown; a failing GetPositionInfo leaves the state alone.
    sample =
        run(scripted(renderer({{"CurrentTransportState", "RECORDING"}, {"RelTime", "0:01:00"}}, {"GetPositionInfo"}))
                .playback());
    EXPECT_EQ(sample.state, TelevisionPlaybackState::unknown);
    // The script does hold a RelTime, but the action that would deliver it fails.
    EXPECT_EQ(sample.positionSeconds, std::nullopt);
    EXPECT_EQ(sample.mediaURL, std::nullopt);

    // Unreadable values are absent, one by one.
    sample = run(scripted(renderer({{"CurrentTransportState", "PLAYING"},
                                    {"TrackURI", ""},
                                    {"RelTime", "NOT_IMPLEMENTED"},
                                    {"TrackDuration", "1:30:00"},
                                    {"TrackMetaData", "not xml"}}))
                     .playback());
    EXPECT_EQ(sample.mediaURL, std::nullopt);
    EXPECT_EQ(sample.positionSeconds, std::nullopt);
    // 1:30:00 is 5400 s, read in spite of the unreadable values beside it.
    EXPECT_EQ(sample.durationSeconds, 5400);
    EXPECT_EQ(sample.title, std::nullopt);
    // A title of white space alone, in any script's sense, is no title.
    const auto blankTitle = xmlEscaped("<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><item>"
                                       "<dc:title>\u00A0\u3000\n</dc:title></item></DIDL-Lite>");
    sample = run(scripted(renderer({{"CurrentTransportState", "PLAYING"}, {"TrackMetaData", blankTitle}})).playback());
    EXPECT_EQ(sample.title, std::nullopt);

    EXPECT_EQ(run(scripted(renderer({{"CurrentTransportState", "PLAYING"}})).transportState()), "PLAYING");
    try {
        // An answer without any state is an error, unlike a state with an unfamiliar name, which
        // reads as unknown.
        run(scripted(renderer({})).playback());
        ADD_FAILURE() << "a sample without a transport state";
    } catch (const TelevisionError& error) {
        EXPECT_EQ(error, TelevisionError::rejected("GetTransportInfo"));
    }
    // No position, no timed sample.
    EXPECT_EQ(run(scripted(renderer({{"RelTime", "NOT_IMPLEMENTED"}})).position()).sample, std::nullopt);
}

// Stop waits for a stopped state: polls 0.25 s apart on the clock, ten at most.
TEST(TelevisionControlAnswers, StopWaitsForAStoppedState) {
    struct Case {
        std::vector<std::string> states;  // answered by GetTransportInfo in turn; the last one repeats
        bool stopFails;
        std::optional<TelevisionError> expected;
        std::size_t stops;
    };
    // No media counts as stopped, so nothing is sent; TRANSITIONING does not, so the wait goes on.
    // If Stop itself fails, the state still decides: stopped afterwards is success, still playing
    // is an error. In no case is Stop sent twice.
    const std::vector<Case> cases = {
        {{"NO_MEDIA_PRESENT"}, false, std::nullopt, 0},
        {{"PLAYING", "PLAYING", "TRANSITIONING", "STOPPED"}, false, std::nullopt, 1},
        {{"PLAYING", "STOPPED"}, true, std::nullopt, 1},
        {{"PLAYING"}, true, TelevisionError::rejected("Stop"), 1},
        {{"PLAYING"}, false, TelevisionError::rejected("Stop"), 1},
    };
    for (const auto& [states, stopFails, expected, stops] : cases) {
        // Held through a shared pointer, because the handler captures by copy and the test must
        // read the same count afterwards.
        auto asked = std::make_shared<std::size_t>(0);
        const auto transport = std::make_shared<ScriptedSOAPTransport>([=](const SOAPRequest& request) {
            // Answered before the count, so a Stop does not use up one of the scripted states.
            if (request.headers.get("SOAPAction")->ends_with("#Stop\""))
                return SOAPResponse{"<r/>", stopFails ? 500 : 200};
            // The index stops at the last state: with two states, the sixth question still reads
            // index 1.
            const auto& state = states[std::min(*asked, states.size() - 1)];
            ++*asked;
            // The value is found without a SOAP envelope around it.
            return SOAPResponse{"<r><CurrentTransportState>" + state + "</CurrentTransportState></r>", 200};
        });
        test::ManualClock clock;
        boost::asio::io_context context;
        std::optional<TelevisionError> outcome;
        bool done = false;
        // The handler receives a null pointer on success, which leaves the outcome empty.
        boost::asio::co_spawn(context, scripted(transport).stop(clock), [&](std::exception_ptr error) {
            try {
                if (error)
                    std::rethrow_exception(error);
            } catch (const TelevisionError& failed) {
                outcome = failed;
            }
            done = true;
        });
        // Poll first, so that the operation is asleep on the clock before the clock moves 250 ms
        // and wakes it. Forty steps make 10 s, well over the 2.5 s that ten polls take, and the
        // bound keeps a stop that does not end from hanging the test.
        for (int step = 0; step < 40 && !done; ++step) {
            context.poll();
            clock.advance(250ms);
        }
        // Runs whatever the last advance has woken.
        context.poll();
        ASSERT_TRUE(done) << states.front();
        EXPECT_EQ(outcome, expected) << states.front();
        const auto requests = transport->requests();
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                [](const SOAPRequest& r) { return r.headers.get("SOAPAction")->ends_with("#Stop\""); }),
                  static_cast<std::ptrdiff_t>(stops));
        // The count is checked where Stop was accepted but the state stayed PLAYING, the case in
        // which all the polls are used up.
        if (!stopFails && expected) {
            EXPECT_EQ(*asked, 11u) << "the first look and ten polls";
        }
    }
}

}  // namespace
}  // namespace vistagon
