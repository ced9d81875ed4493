// A Cast session against receivers that refuse: a scripted receiver of our own answers each request as the test says.
#include "VistagonServer/Television/CastSession.h"

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "Platform/JsonCoding.h"
#include "VistagonServer/Television/CastError.h"
#include "VistagonServer/Television/CastReceiverKeys.h"
#include "tests/VistagonServer/Television/CastTestReceiver.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopThread.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace asio = boost::asio;

// The first entry has neither an appId nor a transportId, the second has both. After this answer
// the session joins "web-1" and sends its LOAD without a LAUNCH in between.
const Json receiverStatusWithPlayer = Json::parse(R"({"type":"RECEIVER_STATUS","status":{"applications":[
    {"displayName":"Backdrop"},{"appId":"CC1AD845","transportId":"web-1"}]}})");
// An empty application list sends the session on to a LAUNCH. Given as the answer to the LAUNCH
// itself, it makes the launch fail.
const Json receiverStatusIdle = Json::parse(R"({"type":"RECEIVER_STATUS","status":{"applications":[]}})");

// Blocks until the operation ends, then drops its value: nullopt means it succeeded. An exception
// of another type passes through and fails the test. get() empties the future, so call this once
// per operation.
template <typename T>
std::optional<CastError> castFailure(std::future<T>& outcome) {
    try {
        outcome.get();
    } catch (const CastError& error) {
        return error;
    }
    return std::nullopt;
}

class CastSessionTest : public ::testing::Test {
protected:
    // Connecting here makes the platform CONNECT message 0 in each test, which is why the tests
    // count their own messages from 1.
    void SetUp() override {
        session = CastSession::make({loop.executor(), &clock, &keys, nullptr}, receiver.endpoint(), "tv-1");
        loop.await(session->connect());
        // The platform CONNECT.
        ASSERT_EQ(receiver.waitForMessages(1).size(), 1u);
    }

    // Runs the operation on the loop's thread and returns at once, leaving the test's thread free
    // to play the receiver. Awaiting a load here instead would block before its requests could be
    // answered.
    template <typename T>
    std::future<T> start(asio::awaitable<T> operation) {
        return asio::co_spawn(loop.executor(), std::move(operation), asio::use_future);
    }

    // Waits for the `index`th message the receiver hears (from 0) and answers it.
    CastMessage answer(std::size_t index, const Json& payload) {
        const auto heard = receiver.waitForMessages(index + 1);
        // An ASSERT cannot be used in a function that returns a value, so the check below leaves
        // by hand before `heard[index]` could run past the end.
        EXPECT_GT(heard.size(), index);
        if (heard.size() <= index)
            return {};
        // reply() puts the request's own requestId into the payload, so the same JSON can answer
        // different requests.
        receiver.reply(heard[index], payload);
        return heard[index];
    }

    // A session that has joined "web-1" and loaded media session 5.
    void loadSomething() {
        auto loading = start(session->load({"http://h/v.mp4", "video/mp4", "V", std::nullopt, {}, std::nullopt}, 0));
        // Message 1 is the GET_STATUS, 2 the CONNECT to "web-1", which gets no answer, and 3 the
        // LOAD. A test that calls this first therefore finds its next request at index 4.
        answer(1, receiverStatusWithPlayer);
        answer(3, Json::parse(R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":5,"playerState":"PLAYING"}]})"));
        ASSERT_EQ(loading.get().mediaSessionID, 5);
    }

    // The order of these members matters: the certificate is written into the folder, the receiver
    // reads the certificate, and the key file lies in the folder too. Destruction runs backwards,
    // so the fixture lets go of the session while the loop, clock, keys and receiver it was given
    // still exist.
    test::TemporaryFolder folder;
    test::CastCertificate certificate = test::makeCastCertificate(folder.path(), "receiver");
    test::CastTestReceiver receiver{certificate};
    CastReceiverKeys keys{folder / "keys.json"};
    test::ManualClock clock;
    test::LoopThread loop;
    std::shared_ptr<CastSession> session;
};

TEST_F(CastSessionTest, ARefusedLoadNamesTheReceiversReason) {
    struct Case {
        std::string reply;
        std::string reason;
    };
    // The reason is the reply's "reason" when there is one, otherwise its "type", and "unknown"
    // when it has neither. A MEDIA_STATUS whose player state is not recognised counts as a refusal
    // as well.
    const std::vector<Case> cases = {
        {R"({"type":"LOAD_FAILED"})", "LOAD_FAILED"},
        {R"({"type":"LOAD_FAILED","reason":"NOT_SUPPORTED"})", "NOT_SUPPORTED"},
        {R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":1,"playerState":"WARMING_UP"}]})", "MEDIA_STATUS"},
        {R"({"status":[]})", "unknown"},
    };
    // The next message index to answer. The first pass uses 1 for GET_STATUS, skips 2 and answers
    // the LOAD at 3; the later passes find their LOAD at 4, 5 and 6, because a failed load does
    // not leave the transport.
    std::size_t heard = 1;
    for (const auto& [reply, reason] : cases) {
        auto loading = start(session->load({"http://h/v.mp4", "video/mp4", "V", std::nullopt, {}, std::nullopt}, 0));
        if (heard == 1) {
            answer(heard++, receiverStatusWithPlayer);
            ++heard;  // the transport CONNECT
        }
        answer(heard++, Json::parse(reply));
        EXPECT_EQ(castFailure(loading), CastError::loadFailed(reason)) << reply;
    }
    // The transport stayed joined: one receiver status request in all.
    const auto messages = receiver.heard();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const CastMessage& message) { return message.type() == "GET_STATUS"; }),
              1);
}

TEST_F(CastSessionTest, ALaunchThatNamesNoPlayerFails) {
    auto loading = start(session->load({"http://h/v.mp4", "video/mp4", "V", std::nullopt, {}, std::nullopt}, 0));
    // The status names no player, so message 2 is a LAUNCH; its answer names none either, and the
    // load ends there.
    answer(1, receiverStatusIdle);
    const auto launch = answer(2, receiverStatusIdle);
    EXPECT_EQ(launch.type(), "LAUNCH");
    EXPECT_EQ(castFailure(loading), CastError::launchFailed());

    // A launch that is never answered times out after 20 s on the clock. A broadcast meanwhile keeps the channel
    // from counting as silent.
    auto again = start(session->ensureMediaReceiver());
    answer(3, receiverStatusIdle);
    receiver.waitForMessages(5);
    // Both sleeps must have begun before the clock moves. One begun after the advance would end
    // later than the sums below allow for.
    ASSERT_TRUE(test::eventually([&] { return clock.pendingSleeps() == 2; }));
    clock.advance(14s);
    receiver.send({"web-1", "*", "urn:x-cast:com.google.cast.media",
                   R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":2,"playerState":"IDLE"}]})", std::nullopt});
    // The broadcast has to be taken in at 14 s, before the clock moves on, or it would not count
    // as a sign of life in time.
    ASSERT_TRUE(test::eventually([&] { return session->currentStatus().has_value(); }));
    EXPECT_EQ(again.wait_for(100ms), std::future_status::timeout);
    // 14 s + 6 s = 20 s, exactly the limit; at 14 s the launch was still waiting.
    clock.advance(6s);
    EXPECT_EQ(castFailure(again), CastError::timedOut());
    // A timeout fails the one request and leaves the connection up.
    EXPECT_TRUE(session->isConnected());
}

TEST_F(CastSessionTest, CommandsNeedAMediaSessionAndTheApplicationsCloseEndsIt) {
    auto early = start(session->pause());
    EXPECT_EQ(castFailure(early), CastError::noMediaSession());
    auto noStatus = start(session->mediaStatus());
    EXPECT_EQ(noStatus.get(), std::nullopt);
    // Still just the platform CONNECT: without a media session neither call sends a request.
    // pause() fails, while mediaStatus() gives an empty answer.
    EXPECT_EQ(receiver.heard().size(), 1u);

    loadSomething();
    auto refused = start(session->seek(30));
    // Index 4 follows the load's GET_STATUS, CONNECT and LOAD. The request carries media session
    // 5, the one the load's answer named.
    const auto seek = answer(4, Json::parse(R"({"type":"INVALID_REQUEST","reason":"INVALID_MEDIA_SESSION_ID"})"));
    EXPECT_EQ(seek.json()->at("mediaSessionId"), 5);
    EXPECT_EQ(seek.json()->at("resumeState"), "PLAYBACK_UNCHANGED");
    EXPECT_EQ(castFailure(refused), CastError::loadFailed("INVALID_MEDIA_SESSION_ID"));

    // A status reply of another type is still a status, and no failure.
    auto reading = start(session->mediaStatus());
    answer(5, Json::parse(R"({"type":"INVALID_REQUEST"})"));
    EXPECT_EQ(reading.get(), std::nullopt);

    receiver.send(
        {"web-1", "sender-0", "urn:x-cast:com.google.cast.tp.connection", R"({"type":"CLOSE"})", std::nullopt});
    // Messages are taken in order: once the broadcast after the CLOSE shows, the CLOSE has been handled.
    receiver.send({"web-1", "*", "urn:x-cast:com.google.cast.media",
                   R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":77,"playerState":"IDLE"}]})", std::nullopt});
    // 77 differs from the loaded session 5, so it can have come from this broadcast alone.
    ASSERT_TRUE(test::eventually([&] { return session->currentStatus()->mediaSessionID == 77; }));
    // The kept status names session 77, yet pause() still fails: a broadcast status does not give
    // commands a media session to act on.
    auto paused = start(session->pause());
    EXPECT_EQ(castFailure(paused), CastError::noMediaSession());
    EXPECT_TRUE(session->isConnected());

    // The next load asks for the receiver status again.
    const auto before = receiver.heard().size();
    auto loading = start(session->load({"http://h/v.mp4", "video/mp4", "V", std::nullopt, {}, std::nullopt}, 0));
    EXPECT_EQ(answer(before, receiverStatusWithPlayer).type(), "GET_STATUS");
    answer(before + 2,
           Json::parse(R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":6,"playerState":"PLAYING"}]})"));
    EXPECT_EQ(loading.get().mediaSessionID, 6);
}

TEST_F(CastSessionTest, BroadcastStatusesAreKept) {
    // Nothing has been loaded and no request is waiting, so this status can reach the session only
    // as a broadcast.
    receiver.send({"web-1", "*", "urn:x-cast:com.google.cast.media",
                   R"({"type":"MEDIA_STATUS","requestId":0,"status":[{"mediaSessionId":9,"playerState":"PAUSED",
                       "currentTime":12.5}]})",
                   std::nullopt});
    ASSERT_TRUE(test::eventually([&] { return session->currentStatus().has_value(); }));
    EXPECT_EQ(session->currentStatus()->state, CastMediaStatus::PlayerState::paused);
    EXPECT_EQ(session->currentStatus()->currentTime, 12.5);
    session->close();
    EXPECT_FALSE(session->isConnected());
    // Closing ends the connection but keeps the last status readable.
    EXPECT_EQ(session->currentStatus()->mediaSessionID, 9);
}

}  // namespace
}  // namespace vistagon
