// The Cast channel against a receiver of our own on loopback TLS: heartbeats, request matching, closing, time-outs
// on the manual clock, and receivers that misbehave.
#include "VistagonServer/Television/CastChannel.h"

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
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

using test::receiverNamespace;

// The message is addressed to sender-0, the id the channel uses for itself, while the source
// varies so that tests can speak as the receiver or as an application.
CastMessage fromReceiver(std::string source, std::string_view namespace_, Json payload) {
    return {std::move(source), "sender-0", std::string(namespace_), JsonCoding::encode(payload), std::nullopt};
}

// Blocks until the request ends and uses up the future, so it can be called once per request. No
// value means that a reply came; an exception other than CastError passes through to the test.
std::optional<CastError::Kind> castFailure(std::future<CastMessage>& reply) {
    try {
        reply.get();
    } catch (const CastError& error) {
        return error.kind();
    }
    return std::nullopt;
}

class CastChannelTest : public ::testing::Test {
protected:
    // The channel gets pointers to the fixture's clock and keys, so it must not outlive the
    // fixture. The last pointer, the browser that resolves service endpoints, is null.
    CastChannelSetup setup() { return {loop.executor(), &clock, &keys, nullptr}; }

    std::unique_ptr<CastChannel> openChannel(test::CastTestReceiver& to) {
        auto channel = std::make_unique<CastChannel>(setup(), to.endpoint(), "tv-1");
        loop.await(channel->open());
        // Waiting until the receiver has the connection too lets a test send from its side at
        // once. EXPECT is used because a fatal ASSERT cannot return from a function that gives
        // back a value.
        EXPECT_TRUE(to.waitForConnection());
        return channel;
    }

    // The request runs on the loop's thread while the test goes on and acts as the receiver. Its
    // time-out follows the manual clock, so the default ten seconds pass only if a test advances
    // them.
    std::future<CastMessage> request(CastChannel& channel, Json payload, Clock::Duration timeout = 10s) {
        return asio::co_spawn(loop.executor(),
                              channel.request(receiverNamespace, "receiver-0", std::move(payload), timeout),
                              asio::use_future);
    }

    std::optional<CastMessage> nextEvent(CastChannel& channel) { return loop.await(channel.nextEvent()); }

    // The order of these members matters: the certificate is written into the folder, the receiver
    // needs the certificate, and the key file lies in the folder as well.
    test::TemporaryFolder folder;
    test::CastCertificate certificate = test::makeCastCertificate(folder.path(), "receiver");
    test::CastTestReceiver receiver{certificate};
    CastReceiverKeys keys{folder / "keys.json"};
    test::ManualClock clock;
    // Declared last, the loop is destroyed first, while the clock and the keys its work refers to
    // still exist.
    test::LoopThread loop;
};

TEST_F(CastChannelTest, RequestsAreNumberedAndRepliesFindTheirCallers) {
    const auto channel = openChannel(receiver);
    auto first = request(*channel, {{"type", "GET_STATUS"}});
    auto second = request(*channel, {{"type", "GET_STATUS"}});
    // The caller's own requestId is overwritten: 99 goes out as 3, the next number in turn.
    auto third = request(*channel, {{"type", "GET_STATUS"}, {"requestId", 99}});
    const auto heard = receiver.waitForMessages(3);
    ASSERT_EQ(heard.size(), 3u);
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(heard[index].requestID(), static_cast<std::int64_t>(index + 1));
        EXPECT_EQ(heard[index].sourceID, "sender-0");
        EXPECT_EQ(heard[index].destinationID, "receiver-0");
    }
    // Keys go out sorted, so the request id comes before the type.
    EXPECT_EQ(heard[0].payload, R"({"requestId":1,"type":"GET_STATUS"})");

    // The second request is answered first, which shows that replies are matched by id and not by
    // order.
    receiver.reply(heard[1], {{"type", "RECEIVER_STATUS"}, {"mark", "two"}});
    EXPECT_EQ(second.get().json()->at("mark"), "two");
    // Neither an id written as text nor a broadcast with id 0 or none is a reply.
    receiver.send(fromReceiver("receiver-0", receiverNamespace, {{"requestId", "1"}, {"mark", "text"}}));
    receiver.send(fromReceiver("receiver-0", receiverNamespace, {{"requestId", 0}, {"mark", "zero"}}));
    receiver.send(fromReceiver("receiver-0", receiverNamespace, {{"mark", "none"}}));
    for (const auto* mark : {"text", "zero", "none"})
        EXPECT_EQ(nextEvent(*channel)->json()->at("mark"), mark);
    // Requests one and three are still waiting here, so the text id "1" above did not use up the
    // first request.
    receiver.reply(heard[0], {{"mark", "one"}});
    receiver.reply(heard[2], {{"mark", "three"}});
    EXPECT_EQ(first.get().json()->at("mark"), "one");
    EXPECT_EQ(third.get().json()->at("mark"), "three");
}

TEST_F(CastChannelTest, PingsAreAnsweredToTheirSourceAndGoNoFurther) {
    const auto channel = openChannel(receiver);
    const std::string heartbeat = "urn:x-cast:com.google.cast.tp.heartbeat";
    receiver.send(fromReceiver("receiver-0", heartbeat, {{"type", "PING"}}));
    receiver.send(fromReceiver("web-7", heartbeat, {{"type", "PING"}}));
    receiver.send(fromReceiver("receiver-0", heartbeat, {{"type", "PONG"}}));
    // This message is sent last as a marker: if it is the first event to come out, neither the
    // pings nor the pong became events.
    receiver.send(fromReceiver("receiver-0", receiverNamespace, {{"mark", "after"}}));
    const auto heard = receiver.waitForMessages(2);
    ASSERT_EQ(heard.size(), 2u);
    // The answer swaps source and destination of the ping, so the second one goes to web-7 and not
    // to the receiver.
    EXPECT_EQ(heard[0], (CastMessage{"sender-0", "receiver-0", heartbeat, R"({"type":"PONG"})", std::nullopt}));
    EXPECT_EQ(heard[1].destinationID, "web-7");
    EXPECT_EQ(nextEvent(*channel)->json()->at("mark"), "after");
}

TEST_F(CastChannelTest, TheReceiversCloseEndsTheChannelAndItsRequests) {
    const auto channel = openChannel(receiver);
    const std::string connection = "urn:x-cast:com.google.cast.tp.connection";
    // An application's CLOSE is only news for the session.
    receiver.send(fromReceiver("web-7", connection, {{"type", "CLOSE"}}));
    EXPECT_EQ(nextEvent(*channel)->sourceID, "web-7");
    // The source decides what a CLOSE means: from web-7 it is passed on as an event, from
    // receiver-0 it ends the channel.
    EXPECT_FALSE(channel->isClosed());

    auto waiting = request(*channel, {{"type", "GET_STATUS"}});
    // The request must have arrived before the CLOSE is sent, so that it is truly waiting when the
    // channel ends. It is also the one message counted at the end.
    receiver.waitForMessages(1);
    receiver.send(fromReceiver("receiver-0", connection, {{"type", "CLOSE"}}));
    EXPECT_EQ(castFailure(waiting), CastError::Kind::connectionClosed);
    EXPECT_TRUE(channel->isClosed());
    // No value is how the channel tells its reader that no more events will come.
    EXPECT_EQ(nextEvent(*channel), std::nullopt);

    // Afterwards nothing is sent and nothing waits for its time-out.
    auto late = request(*channel, {{"type", "GET_STATUS"}}, 1h);
    EXPECT_EQ(castFailure(late), CastError::Kind::connectionClosed);
    EXPECT_THROW(channel->send(receiverNamespace, "receiver-0", {{"type", "GET_STATUS"}}), CastError);
    channel->close();
    // Still one message: the late request, the direct send and the second close put nothing on the
    // wire.
    EXPECT_EQ(receiver.heard().size(), 1u);
}

TEST_F(CastChannelTest, AnOversizedFrameClosesAtOnce) {
    const auto channel = openChannel(receiver);
    auto waiting = request(*channel, {{"type", "GET_STATUS"}});
    receiver.waitForMessages(1);
    // 65,537 announced; no body follows.
    receiver.sendRaw(std::string("\x00\x01\x00\x01", 4));
    EXPECT_EQ(castFailure(waiting), CastError::Kind::connectionClosed);
    EXPECT_EQ(nextEvent(*channel), std::nullopt);
}

TEST_F(CastChannelTest, ARequestTimesOutOnTheClockAndItsLateReplyBecomesAnEvent) {
    const auto channel = openChannel(receiver);
    // Within the heartbeat's 15 s of silence, so only the request's own time-out can end it.
    auto waiting = request(*channel, {{"type", "LAUNCH"}}, 10s);
    const auto heard = receiver.waitForMessages(1);
    ASSERT_TRUE(test::eventually([&] { return clock.pendingSleeps() == 2; }));  // the heartbeat and the time-out
    // Nine seconds leave the request one second short of its limit. The 100 ms below are real
    // time, giving a premature time-out the chance to show.
    clock.advance(9s);
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    clock.advance(1s);
    EXPECT_EQ(castFailure(waiting), CastError::Kind::timedOut);
    // The reply carries the right id, but nobody waits for it any more, so it is handed on as an
    // event and the channel stays open.
    receiver.reply(heard[0], {{"mark", "late"}});
    EXPECT_EQ(nextEvent(*channel)->json()->at("mark"), "late");
    EXPECT_FALSE(channel->isClosed());
}

// On the test clock the channel opens at 1 s, pings at 6 s and 11 s, and is dropped at 16 s, after
// 15 seconds of silence.
TEST_F(CastChannelTest, ASilentReceiverIsPingedThenDropped) {
    auto channel = std::make_unique<CastChannel>(setup(), receiver.endpoint(), "tv-1");
    // Connecting takes a moment after the channel is made.
    clock.advance(1s);
    loop.await(channel->open());
    // The heartbeat must be asleep again before each advance; otherwise its next five seconds
    // would start only after the clock had moved.
    const auto heartbeatWaits = [&] { return test::eventually([&] { return clock.pendingSleeps() == 1; }); };
    for (std::size_t pings = 1; pings <= 2; ++pings) {
        ASSERT_TRUE(heartbeatWaits());
        clock.advance(5s);
        const auto heard = receiver.waitForMessages(pings);
        ASSERT_EQ(heard.size(), pings);
        EXPECT_EQ(heard.back().payload, R"({"type":"PING"})");
        EXPECT_EQ(heard.back().destinationID, "receiver-0");
    }
    ASSERT_TRUE(heartbeatWaits());
    EXPECT_FALSE(channel->isClosed());
    clock.advance(5s);
    EXPECT_TRUE(test::eventually([&] { return channel->isClosed(); }));
    // The third wake-up closes the channel instead of sending another ping.
    EXPECT_EQ(receiver.heard().size(), 2u);
}

TEST_F(CastChannelTest, ARefusedConnectionThrowsAndLeavesTheChannelClosed) {
    std::uint16_t unused = 0;
    {
        // Port 0 lets the system pick a free port. The acceptor is gone at the end of this block,
        // so nothing listens on that port when the channel tries it.
        asio::io_context context;
        asio::ip::tcp::acceptor probe(context, {asio::ip::make_address("127.0.0.1"), 0});
        unused = probe.local_endpoint().port();
    }
    CastChannel channel(setup(), CastHostEndpoint{"127.0.0.1", unused}, "tv-1");
    EXPECT_THROW(loop.await(channel.open()), CastConnectionError);
    EXPECT_TRUE(channel.isClosed());
    // A channel that failed to open reports the end of its events at once instead of leaving the
    // reader waiting.
    EXPECT_EQ(nextEvent(channel), std::nullopt);

    // A service endpoint without a browser to resolve it cannot be reached either.
    CastChannel unresolved(setup(), CastDevice::service("Living Room"), "tv-2");
    EXPECT_THROW(loop.await(unresolved.open()), CastConnectionError);
}

TEST_F(CastChannelTest, AChangedKeyIsRefusedUntilTheReceiverIsForgotten) {
    // The first connection stores the receiver's key under tv-1, the id given to the channel.
    openChannel(receiver)->close();
    ASSERT_TRUE(keys.pin("tv-1").has_value());
    // The same receiver again is fine.
    openChannel(receiver)->close();

    // The second receiver listens on an endpoint of its own but is opened under the same id, so
    // its different certificate conflicts with the stored key.
    const auto otherCertificate = test::makeCastCertificate(folder.path(), "impostor");
    test::CastTestReceiver impostor(otherCertificate);
    CastChannel refused(setup(), impostor.endpoint(), "tv-1");
    try {
        loop.await(refused.open());
        ADD_FAILURE() << "a changed key was accepted";
    } catch (const CastKeyChanged& error) {
        EXPECT_NE(std::string(error.what()).find("vistagon-dev cast forget tv-1"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(refused.isClosed());

    // Another process's store sees the same pin; forgetting it trusts the new key.
    CastReceiverKeys elsewhere(folder / "keys.json");
    EXPECT_TRUE(elsewhere.forget("tv-1"));
    EXPECT_FALSE(elsewhere.forget("tv-1"));
    // This channel uses the fixture's key store, not the one that forgot the key, so the removal
    // has to be seen through the shared file.
    openChannel(impostor)->close();
    EXPECT_NE(keys.pin("tv-1"), std::nullopt);
}

}  // namespace
}  // namespace vistagon
