// The Cast client against the npm castv2 package's receiver (its own TLS server, framing and protobuf codec),
// scripted as a Default Media Receiver by tests/peers/cast-receiver.mjs.
#include <algorithm>
#include <numeric>

#include <gtest/gtest.h>

#include "VistagonServer/Television/CastConnections.h"
#include "VistagonServer/Television/CastError.h"
#include "VistagonServer/Television/CastReceiverKeys.h"
#include "VistagonServer/Television/CastSession.h"
#include "VistagonServer/Television/Television.h"
#include "tests/VistagonServer/Television/CastTestReceiver.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopThread.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Json = nlohmann::json;
using test::mediaNamespace;
using test::receiverNamespace;
// The namespace in which a sender opens its virtual connections, one for the device itself and one
// for the player.
constexpr auto connectionNamespace = "urn:x-cast:com.google.cast.tp.connection";

class CastPeerTest : public ::testing::Test {
protected:
    // The keys are passed by address, so a session must not outlive the fixture. The browser is
    // null because these tests connect to the peer's endpoint directly and have no service name to
    // resolve.
    CastChannelSetup setup() { return {loop.executor(), &SystemClock::shared(), &keys, nullptr}; }

    // The order of the members matters: the certificate and the key file are both placed in this
    // folder, so it has to be constructed before them and removed after them.
    test::TemporaryFolder folder;
    test::CastCertificate certificate = test::makeCastCertificate(folder.path(), "receiver");
    CastReceiverKeys keys{folder / "keys.json"};
    // Declared last and so destroyed first, while the keys its work may point to still exist.
    test::LoopThread loop;
};

TEST_F(CastPeerTest, LoadsWithTracksAndSteersTheMedia) {
    test::CastPeerReceiver peer(folder / "peer", certificate, {"--ping"});
    ASSERT_TRUE(peer.ready());
    const auto session = CastSession::make(setup(), peer.endpoint(), "peer");
    loop.await(session->connect());

    const CastMedia media{"http://127.0.0.1:8200/cast/4/file",
                          "video/mp4",
                          "Harbour at Dusk",
                          120.5,
                          {{1, "http://127.0.0.1:8200/cast/4/subtitles/1.vtt", "en", "English"}},
                          1};
    // This load includes everything needed to get a player: the status request, the launch and the
    // connection to the player, all checked below in what the peer heard.
    const auto loaded = loop.await(session->load(media, 42));
    EXPECT_EQ(loaded.state, CastMediaStatus::PlayerState::playing);
    EXPECT_EQ(loaded.currentTime, 42);
    EXPECT_EQ(loaded.duration, 120.5);
    EXPECT_EQ(loaded.contentID, media.url);
    // A second load goes straight to the joined player.
    loop.await(session->load(media, 0));

    loop.await(session->pause());
    loop.await(session->seek(61.9));
    // The seek before this must not resume playback, so the state is still paused.
    EXPECT_EQ(loop.await(session->mediaStatus())->state, CastMediaStatus::PlayerState::paused);
    loop.await(session->stop());
    // Levels are held between 0 and 1 before they are sent: 1.7 goes out as 1, and -0.2 further
    // down as 0.
    loop.await(session->setVolume(1.7));
    EXPECT_EQ(loop.await(session->volume()), (CastVolume{1, false}));
    loop.await(session->setVolume(-0.2));
    loop.await(session->setMuted(true));
    EXPECT_EQ(loop.await(session->volume()), (CastVolume{0, true}));

    // What the receiver heard, in order: request ids 1, 2, 3… across namespaces.
    std::vector<std::int64_t> ids;
    // Connection and heartbeat messages carry no requestId and are passed over.
    for (const auto& payload : peer.heard()) {
        if (payload.contains("requestId"))
            ids.push_back(payload["requestId"].get<std::int64_t>());
    }
    std::vector<std::int64_t> expected(ids.size());
    // Fills in 1, 2, 3 and so on up to the number of ids heard, so a gap, a repeat or a separate
    // count for each namespace would show as a difference.
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(ids, expected);

    const auto receiver = peer.heard(receiverNamespace);
    ASSERT_GE(receiver.size(), 2u) << peer.log();
    EXPECT_EQ(receiver[0]["type"], "GET_STATUS");
    // The status showed no running player, so the launch follows with id 2. The members with an
    // underscore are the frame's addresses, which the peer adds to the payload it records.
    EXPECT_EQ(receiver[1], Json::parse(R"({"type":"LAUNCH","appId":"CC1AD845","requestId":2,
                                          "_source":"sender-0","_destination":"receiver-0"})"));
    // Muting is also a SET_VOLUME but has no level, so the two level changes are counted without
    // it.
    const auto levels = std::count_if(receiver.begin(), receiver.end(), [](const Json& payload) {
        return payload["type"] == "SET_VOLUME" && payload["volume"].contains("level");
    });
    EXPECT_EQ(levels, 2);
    for (const auto& payload : receiver) {
        if (payload["type"] == "SET_VOLUME" && payload["volume"].contains("level")) {
            // Checks the level as sent, since the volume read back could also have been limited by
            // the receiver.
            EXPECT_TRUE(payload["volume"]["level"] == 1 || payload["volume"]["level"] == 0) << payload;
        }
    }

    const auto connects = peer.heard(connectionNamespace);
    // One connection to the device and one to the player: the second load must not have opened
    // another.
    ASSERT_EQ(connects.size(), 2u) << peer.log();
    EXPECT_EQ(connects[0]["_destination"], "receiver-0");
    EXPECT_EQ(connects[1]["_destination"], "web-7");

    const auto mediaMessages = peer.heard(mediaNamespace);
    // Load, load, pause, seek, status and stop. Volume and mute go to the receiver's namespace and
    // do not count here.
    ASSERT_EQ(mediaMessages.size(), 6u) << peer.log();
    const auto& load = mediaMessages[0];
    EXPECT_EQ(load["_destination"], "web-7");
    EXPECT_EQ(load["currentTime"], 42);
    EXPECT_EQ(load["autoplay"], true);
    EXPECT_EQ(load["activeTrackIds"], Json::array({1}));
    EXPECT_EQ(load["media"]["duration"], 120.5);
    EXPECT_EQ(load["media"]["tracks"][0]["trackContentId"], "http://127.0.0.1:8200/cast/4/subtitles/1.vtt");
    EXPECT_EQ(load["media"]["metadata"]["title"], "Harbour at Dusk");
    // Starts after the two loads, which have no media session to name. The commands must carry
    // session 2, the one of the second load; the status request is left out of the check.
    for (std::size_t index = 2; index < mediaMessages.size(); ++index) {
        if (mediaMessages[index]["type"] != "GET_STATUS") {
            EXPECT_EQ(mediaMessages[index]["mediaSessionId"], 2) << mediaMessages[index];
        }
    }
    // Index 3 is the seek, whose time goes out with its fraction and not cut to whole seconds.
    EXPECT_EQ(mediaMessages[3]["currentTime"], 61.9);

    // The receiver's ping was answered.
    EXPECT_TRUE(test::eventually([&] {
        const auto beats = peer.heard("urn:x-cast:com.google.cast.tp.heartbeat");
        return !beats.empty() && beats[0]["type"] == "PONG";
    })) << peer.log();
    session->close();
}

TEST_F(CastPeerTest, AFreshConnectionJoinsThePlayerThatAlreadyRuns) {
    test::CastPeerReceiver peer(folder / "peer", certificate, {"--running"});
    ASSERT_TRUE(peer.ready());
    CastConnections connections(setup());
    const CastDevice device{"running-1", "Den", "Chromecast", peer.endpoint()};

    // No load has happened on this connection, so the sample can only come from the media the peer
    // was already playing.
    const auto sample = loop.await(connections.playback(device));
    EXPECT_EQ(sample.state, TelevisionPlaybackState::playing);
    EXPECT_EQ(sample.positionSeconds, 61);
    EXPECT_EQ(sample.durationSeconds, 121);
    EXPECT_EQ(sample.mediaURL, "http://127.0.0.1:9/cast/1/file");
    const auto session = loop.await(connections.session(device));
    // While the connection lives, the same device gets the same session object and no second
    // connection is made.
    EXPECT_EQ(loop.await(connections.session(device)), session);

    // Joined, not launched: a pause reaches the running media session.
    loop.await(session->pause());
    for (const auto& payload : peer.heard(receiverNamespace))
        EXPECT_NE(payload["type"], "LAUNCH");
    // Session id 4 belongs to the media that was running before, so it must have been learned from
    // the player's status.
    EXPECT_EQ(peer.heard(mediaNamespace).back()["mediaSessionId"], 4);

    // Once the connection is gone, the next call connects a new session.
    session->close();
    // A closed session is not handed out again, although connections still knew it a moment ago.
    const auto replaced = loop.await(connections.session(device));
    EXPECT_NE(replaced, session);
    EXPECT_TRUE(replaced->isConnected());
    replaced->close();
}

TEST_F(CastPeerTest, ACastTelevisionIsSteeredThroughItsSession) {
    test::CastPeerReceiver peer(folder / "peer", certificate, {"--running"});
    ASSERT_TRUE(peer.ready());
    // The process's connections, as the application's control operations use them.
    const auto television = Television::castReceiver({"control-1", "Den", std::nullopt, peer.endpoint()});
    // A television counts its volume from 0 to 100, a Cast receiver from 0 to 1, so 50 here is a
    // level of 0.5.
    EXPECT_EQ(loop.await(television.volume()), (TelevisionVolume{50, false}));
    loop.await(television.setVolume(37));
    loop.await(television.setMuted(true));
    // 37 has to survive the way to a level of 0.37 and back without losing a step to rounding.
    EXPECT_EQ(loop.await(television.volume()), (TelevisionVolume{37, true}));
    loop.await(television.control(TelevisionControl::pause));
    EXPECT_EQ(loop.await(television.playback()).state, TelevisionPlaybackState::paused);
    loop.await(television.seek(30));
    const auto position = loop.await(television.position());
    // The sample is optional and is dereferenced next, so the test has to stop here when it is
    // missing.
    ASSERT_TRUE(position.sample.has_value());
    EXPECT_EQ(position.sample->lower, 30);
    // The stop before a new load sends nothing; the stop command ends the media.
    const auto heardBefore = peer.heard().size();
    loop.await(television.stop());
    EXPECT_EQ(peer.heard().size(), heardBefore);
    loop.await(television.control(TelevisionControl::stop));
    const auto stopped = loop.await(television.playback());
    EXPECT_EQ(stopped.state, TelevisionPlaybackState::stopped);
    // The stopped sample still holds the place of the last seek, so where playback ended is not
    // lost.
    EXPECT_EQ(stopped.positionSeconds, 30);
    // The shared connections outlive this test, and the session in them uses a peer that is about
    // to end, so it is closed here.
    loop.await(CastConnections::shared().session(*television.castDevice))->close();
}

}  // namespace
}  // namespace vistagon
