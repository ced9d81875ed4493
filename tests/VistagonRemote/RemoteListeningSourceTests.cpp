/*
 * Checks how a RemoteListeningSource turns a television's position answers into snapshots and how
 * its listen URL is downloaded. Most tests first give the fake server an answer for an identifier,
 * then make a source for it and run its coroutines on the fixture's io context. Time comes from a
 * stepping clock, so the instants in a sample are known in advance. The server's request list then
 * shows path, method, bearer and connection. The sound itself travels separately, through a
 * ListeningDownload fed with the source's request and session delegate.
 */
#include "RemoteProtocol/RemoteListeningSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include <boost/asio/io_context.hpp>

#include "RemoteProtocol/ListeningDownload.h"
#include "RemoteProtocol/RemoteCoding.h"
#include "tests/VistagonRemote/FakeRemoteServer.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestSupport.h"

namespace vistagon::remote {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A clock that moves one second at every reading, so a test sees which reading became which instant.
class SteppingClock final : public Clock {
public:
    WallTime wallNow() const override { return WallTime{}; }
    Instant now() const override {
        const std::lock_guard held(mutex_);
        // Incremented before use, so the first reading after a reset is second 1 and the next is
        // second 2.
        return Instant(std::chrono::seconds(++readings_));
    }
    // Returns at once without moving the clock, so code that sleeps on it does not hold up a test.
    asio::awaitable<void> sleepUntil(Instant) override { co_return; }
    void reset() {
        const std::lock_guard held(mutex_);
        readings_ = 0;
    }

private:
    mutable std::mutex mutex_;
    mutable std::int64_t readings_ = 0;
};

// The instant that the clock's reading of that number returns, counted from the last reset.
Clock::Instant atSecond(int seconds) { return Clock::Instant(std::chrono::seconds(seconds)); }

class RemoteListeningSourceTest : public testing::Test {
protected:
    vistagon::test::TemporaryFolder folder;
    test::Certificate certificate = test::makeCertificate(folder, "server");
    std::string pin = test::pinByOpenssl(folder, certificate);
    test::FakeRemoteServer server{certificate};
    asio::io_context io;
    // Holds a mutex and so cannot be copied: sources refer to this one object, and it has to
    // outlive them. Resetting it therefore affects a source already made.
    SteppingClock clock;

    // Uses the server's real pin unless another is given, which makes a source whose client
    // refuses the server. Each source gets a client, and so a connection, of its own.
    RemoteListeningSource source(std::string television, std::optional<std::string> withPin = std::nullopt) {
        return RemoteListeningSource(
            RemoteClient(io.get_executor(), server.baseURL(), withPin.value_or(pin), test::token),
            std::move(television), clock);
    }
    template <typename T>
    T run(asio::awaitable<T> operation) {
        return vistagon::test::runAwaitable(io, std::move(operation));
    }
};

TEST_F(RemoteListeningSourceTest, TurnsPositionAnswersIntoSnapshotsOnTheListenURL) {
    struct Case {
        std::string television;
        std::string answer;
        ListeningSnapshot expected;
    };
    // Takes the identifier already percent-encoded, so the expected URL does not depend on the
    // encoder under test.
    const auto listen = [&](const std::string& encoded) {
        return server.baseURL() + "/api/v1/televisions/" + encoded + "/listen";
    };
    // The bounds are the position minus and plus the uncertainty: 100 with 0.2 gives 99.8 to
    // 100.2. Without an uncertainty half a second is assumed, giving 99.5 to 100.5. Seconds 1 and
    // 2 are the clock readings before and after the request.
    const std::vector<Case> cases = {
        {"tv/1",
         R"({"state":"playing","content":"movie-7","position":100,"uncertainty":0.2})",
         {ListeningState::playing, ListeningContent{"movie-7", listen("tv%2F1")},
          TelevisionClock::Sample{atSecond(1), atSecond(2), 99.8, 100.2}}},
        {"den",
         R"({"state":"playing","content":"x","position":100})",
         {ListeningState::playing, ListeningContent{"x", listen("den")},
          TelevisionClock::Sample{atSecond(1), atSecond(2), 99.5, 100.5}}},
        // No position: no sample, but the state and the content still count.
        {"den",
         R"({"state":"paused","content":"other"})",
         {ListeningState::paused, ListeningContent{"other", listen("den")}, std::nullopt}},
        {"den", R"({"state":"stopped"})", {ListeningState::stopped, std::nullopt, std::nullopt}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.answer);
        server.answerPosition(each.television, 200, each.answer);
        auto tv = source(each.television);
        EXPECT_EQ(tv.listenURL(), listen(each.television == "tv/1" ? "tv%2F1" : each.television));
        // Without this the readings would go on from the case before, and the sample would not
        // start at second 1.
        clock.reset();
        const auto partial = run(tv.snapshot(false));
        // Has to stop the test on a mismatch, because the lines below read the expected sample
        // whenever the actual one exists.
        ASSERT_TRUE(partial.sample.has_value() == each.expected.sample.has_value());
        if (partial.sample) {
            EXPECT_EQ(partial.sample->sent, each.expected.sample->sent) << "read before the request";
            EXPECT_EQ(partial.sample->received, each.expected.sample->received) << "read after the answer";
            // Compared with a tolerance because values such as 99.8 have no exact binary form.
            EXPECT_NEAR(partial.sample->lower, each.expected.sample->lower, 1e-9);
            EXPECT_NEAR(partial.sample->upper, each.expected.sample->upper, 1e-9);
        }
        EXPECT_EQ(partial.state, each.expected.state);
        EXPECT_EQ(partial.content, each.expected.content);
        clock.reset();
        // Asking for a full snapshot gives the same state and content from the same single
        // request. The sample's bounds are not compared again.
        const auto full = run(tv.snapshot(true));
        EXPECT_EQ(full.state, partial.state);
        EXPECT_EQ(full.content, partial.content);
        EXPECT_EQ(full.sample.has_value(), partial.sample.has_value());
    }
    const auto seen = server.seen();
    // Four cases with two snapshots each make eight requests. The loop at the end relies on this
    // pairing when it compares neighbouring entries.
    ASSERT_EQ(seen.size(), 2 * cases.size()) << "one request per snapshot, full or not";
    EXPECT_EQ(seen[0].path, "/api/v1/televisions/tv%2F1/position");
    for (const auto& request : seen) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.authorization, "Bearer tok-1");
    }
    // A poll pays no new handshake: each source's second request came over its first one's connection.
    for (std::size_t index = 0; index + 1 < seen.size(); index += 2)
        EXPECT_EQ(seen[index + 1].remotePort, seen[index].remotePort) << index;
}

TEST_F(RemoteListeningSourceTest, AFailedPositionRequestFailsThatSnapshot) {
    server.answerPosition("busy", 409,
                          RemoteCoding::encode(RemoteError(RemoteError::Reason::busy, "The Mac is busy.")));
    // The answer succeeds and is valid JSON, but its state is not a known name, so the snapshot
    // has to fail instead of falling back to some state.
    server.answerPosition("odd", 200, R"({"state":"dancing"})");
    auto busy = source("busy");
    EXPECT_THROW(run(busy.snapshot(true)), RemoteError);
    // No answer was set for this identifier, so the server replies 404 and the source passes on
    // the bare status.
    auto missing = source("missing");
    try {
        run(missing.snapshot(false));
        ADD_FAILURE() << "no error";
    } catch (const RemoteHTTPStatusError& error) {
        EXPECT_EQ(error.status(), 404);
    }
    auto odd = source("odd");
    EXPECT_THROW(run(odd.snapshot(false)), DecodingError);

    std::string other = pin;
    other[0] = other[0] == 'a' ? 'b' : 'a';
    // A good answer is waiting, so the failure below can come from nothing but the pin.
    server.answerPosition("tv", 200, R"({"state":"playing","position":1})");
    auto impostor = source("tv", other);
    try {
        run(impostor.snapshot(false));
        ADD_FAILURE() << "no error";
    } catch (const HttpClientError& error) {
        EXPECT_EQ(error.kind(), HttpClientError::Kind::certificateRejected);
    }
}

TEST_F(RemoteListeningSourceTest, FetchesTheSoundWithTheBearerThroughThePinnedConnectionOnly) {
    std::string ramp;
    for (int frame = 0; frame < 9600; ++frame)
        for (int channel = 0; channel < 2; ++channel) {
            // Every sample in the ramp is different: frame 0 holds 0 and 1, frame 1 holds 3 and 4,
            // and the last frame holds 28797 and 28798, which still fits 16 bits. A lost, repeated
            // or swapped piece would therefore show. The low byte goes first.
            const auto sample = static_cast<std::uint16_t>(frame * 3 + channel);
            ramp.push_back(static_cast<char>(sample & 0xff));
            ramp.push_back(static_cast<char>(sample >> 8));
        }
    server.answerPosition("tv/1", 200, R"({"state":"playing","content":"c","position":12})");
    server.setSound(ramp);

    const auto download = [&](RemoteListeningSource& tv) {
        // The position answer supplies the URL, as it would for a listener. If the content is
        // missing, the expectation fails but the listen URL keeps the helper going.
        const auto content = run(tv.snapshot(false)).content;
        EXPECT_TRUE(content.has_value());
        std::mutex mutex;
        std::string received;
        // Both the mutex and the string are declared before the transfer, so they are still there
        // for its callback until it is destroyed.
        ListeningDownload transfer(tv.request(content ? content->url + "?from=12" : tv.listenURL()),
                                   tv.sessionDelegate(), [&](std::string_view frames) {
                                       const std::lock_guard held(mutex);
                                       received.append(frames);
                                   });
        // Nothing runs the io context during this wait, so the download makes its progress on its
        // own and the frames may arrive on another thread. That is why the callback and the final
        // read both take the lock.
        EXPECT_TRUE(vistagon::test::eventually([&] { return transfer.finished(); }, 30s));
        transfer.cancel();
        const std::lock_guard held(mutex);
        return received;
    };

    auto trusted = source("tv/1");
    // Finishing does not prove success, so the whole sound is compared with what the server was
    // given.
    EXPECT_EQ(download(trusted), ramp);
    auto seen = server.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().method, "GET");
    EXPECT_EQ(seen.back().path, "/api/v1/televisions/tv%2F1/listen?from=12");
    EXPECT_EQ(seen.back().authorization, "Bearer tok-1");

    // A client whose pin does not match gets no sound either (its position request already failed; the download
    // is checked on its own, with the trusted source's URL).
    std::string other = pin;
    other[0] = other[0] == 'a' ? 'b' : 'a';
    const auto impostor = source("tv/1", other);
    // Counted after the first download, so any request the refused client got through would raise
    // the number.
    const auto before = server.seen().size();
    std::string received;
    ListeningDownload transfer(impostor.request(trusted.listenURL()), impostor.sessionDelegate(),
                               [&](std::string_view frames) { received.append(frames); });
    // A refused download also counts as finished, so this wait ends without running to its 30
    // seconds.
    EXPECT_TRUE(vistagon::test::eventually([&] { return transfer.finished(); }, 30s));
    transfer.cancel();
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(server.seen().size(), before) << "nothing reached the server past the refused handshake";
}

TEST_F(RemoteListeningSourceTest, StartSendsNothingAndStopTellsTheServerOrGivesUpQuietly) {
    auto tv = source("tv/1");
    // Starting succeeds without asking the server, so it does not tell whether the television can
    // be reached.
    EXPECT_TRUE(run(tv.start()));
    EXPECT_TRUE(server.seen().empty());
    run(tv.stop());
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "DELETE");
    EXPECT_EQ(seen[0].path, "/api/v1/televisions/tv%2F1/listen");
    EXPECT_EQ(seen[0].authorization, "Bearer tok-1");

    // Port 1 on loopback refuses every connection: the server cannot be reached.
    RemoteListeningSource unreachable(RemoteClient(io.get_executor(), "https://127.0.0.1:1", pin, test::token), "tv/1",
                                      clock);
    // The failed connection is swallowed inside stop, so a listener can end its session even when
    // the server is gone.
    EXPECT_NO_THROW(run(unreachable.stop()));
    EXPECT_EQ(unreachable.listenURL(), "https://127.0.0.1:1/api/v1/televisions/tv%2F1/listen");
}

}  // namespace
}  // namespace vistagon::remote
