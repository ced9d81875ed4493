/*
 * Drives a RemoteSession step by step, without real time or a network. GatedTransport records each
 * skip and frame request and holds it until the test answers it by index, while ManualClock moves
 * only when told to. Nothing runs between the test's own calls: after an action, settle() or
 * advance() has to run the io_context before results can be checked. The tests cover how taps are
 * gathered into skips, how frame loads are shared and what closing ends.
 */
#include "RemoteProtocol/RemoteSession.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "RemoteProtocol/RemoteError.h"
#include "tests/fakes/ManualClock.h"

namespace vistagon::remote {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;

// A transport whose calls wait until the test answers them.
class GatedTransport final : public RemoteTransport {
public:
    struct Call {
        // A timer at the latest possible time does not expire by itself, so it serves as a gate
        // that only a cancel opens.
        explicit Call(asio::any_io_executor executor) : gate(executor) {
            gate.expires_at(asio::steady_timer::time_point::max());
        }
        std::string television;
        double by = 0;
        // Stays empty for a skip, which is how sent() tells skips from frame loads.
        std::string video;
        asio::steady_timer gate;
        // Both an answer and a cancelled caller wake the gate; this flag tells them apart.
        bool answered = false;
        bool fails = false;
    };

    explicit GatedTransport(asio::any_io_executor executor) : executor_(std::move(executor)) {}

    std::vector<std::shared_ptr<Call>> calls;

    // The index follows the order in which calls reached the transport, and at() throws if there
    // is no such call. The waiting coroutine resumes only when the io_context next runs, so a
    // settle() must follow.
    void answer(std::size_t index, bool fails = false) {
        calls.at(index)->answered = true;
        calls.at(index)->fails = fails;
        calls.at(index)->gate.cancel();
    }

    awaitable<RemoteCommandResult> perform(RemoteCommand command, std::string television) override {
        auto call = std::make_shared<Call>(executor_);
        call->television = std::move(television);
        // Accepts skips only: std::get throws for any other command.
        call->by = std::get<command::Skip>(command.value).by;
        co_await wait(call);
        co_return RemoteCommandResult{};
    }
    awaitable<std::string> frame(std::string video, std::int64_t seconds) override {
        auto call = std::make_shared<Call>(executor_);
        // The key holds video and second, such as "v@10", so a result shows which request it
        // belongs to.
        call->video = video + "@" + std::to_string(seconds);
        co_await wait(call);
        co_return "jpeg " + call->video;
    }
    awaitable<RemoteState> state() override { co_return RemoteState{}; }
    awaitable<RemoteLibrary> library() override { co_return RemoteLibrary{}; }
    awaitable<RemoteCommandResult> perform(RemoteLibraryCommand) override { co_return RemoteCommandResult{}; }
    awaitable<RemoteTracks> tracks(std::string) override { co_return RemoteTracks{}; }
    awaitable<RemoteMediaUpload> upload(std::filesystem::path, std::string, std::function<void(double)>) override {
        co_return RemoteMediaUpload{};
    }

private:
    awaitable<void> wait(const std::shared_ptr<Call>& call) {
        calls.push_back(call);
        // Opening the gate completes the wait with an error even for a normal answer, so the code
        // is taken as a value instead of being thrown.
        co_await call->gate.async_wait(asio::as_tuple(asio::use_awaitable));
        if (!call->answered)
            throw boost::system::system_error(asio::error::operation_aborted);
        if (call->fails)
            throw RemoteError(RemoteError::Reason::televisionUnavailable, "The TV does not answer.");
    }

    asio::any_io_executor executor_;
};

class RemoteSessionTest : public testing::Test {
protected:
    // Declared first and so destroyed last, after the transport and session that use its executor.
    asio::io_context io;
    vistagon::test::ManualClock clock;
    std::shared_ptr<GatedTransport> transport = std::make_shared<GatedTransport>(io.get_executor());
    // The tests below rest on these times: a skip goes out 1 s after the last tap and still counts
    // for 2 s after its answer.
    std::shared_ptr<RemoteSession> session = RemoteSession::make(io.get_executor(), transport, clock, 1s, 2s);
    int failures = 0;

    RemoteSessionTest() {
        session->failed = [this](std::exception_ptr) { ++failures; };
    }
    void settle() {
        // An io_context that ran out of work is stopped, and poll() would then do nothing until it
        // is restarted.
        io.restart();
        io.poll();
    }
    // Lets started tasks reach their waits first, so the time passes after them.
    void advance(Clock::Duration by) {
        settle();
        clock.advance(by);
        settle();
    }
    std::vector<std::pair<std::string, double>> sent() const {
        std::vector<std::pair<std::string, double>> result;
        for (const auto& call : transport->calls)
            if (call->video.empty())
                result.emplace_back(call->television, call->by);
        return result;
    }
};

TEST_F(RemoteSessionTest, CollectsTapsIntoOneSkipThatCountsUntilItSettles) {
    std::vector<std::int64_t> readings;
    session->observe([&] { readings.push_back(session->pendingSkip("tv")); });
    // Taps come 500 ms apart, inside the 1 s wait, so each one starts the wait anew and nothing is
    // sent yet.
    for (int tap = 0; tap < 3; ++tap) {
        session->skip(10, "tv");
        advance(500ms);
    }
    EXPECT_EQ(readings, (std::vector<std::int64_t>{10, 20, 30}));
    EXPECT_TRUE(transport->calls.empty());
    // The last tap was at 1 s and the loop ended at 1.5 s, so this step reaches 2 s, one full
    // second after it.
    advance(500ms);
    EXPECT_EQ(sent(), (std::vector<std::pair<std::string, double>>{{"tv", 30}}));
    EXPECT_EQ(session->pendingSkip("tv"), 30);
    // The settling time starts with the answer, not with sending, so a slow TV keeps the skip
    // pending.
    advance(10s);
    EXPECT_EQ(session->pendingSkip("tv"), 30) << "in flight";
    transport->answer(0);
    settle();
    advance(1s);
    EXPECT_EQ(session->pendingSkip("tv"), 30) << "settling";
    advance(1s);
    EXPECT_EQ(session->pendingSkip("tv"), 0);
    EXPECT_EQ(failures, 0);
}

TEST_F(RemoteSessionTest, TapsThatCancelOutSendNothing) {
    session->skip(10, "tv");
    session->skip(-10, "tv");
    advance(5s);
    EXPECT_TRUE(transport->calls.empty());
    EXPECT_EQ(session->pendingSkip("tv"), 0);
}

TEST_F(RemoteSessionTest, ATapWhileASkipIsInFlightGoesOutAfterItInsteadOfCancellingIt) {
    session->skip(10, "tv");
    advance(1s);
    ASSERT_EQ(transport->calls.size(), 1u);
    session->skip(5, "tv");
    advance(1s);
    EXPECT_EQ(transport->calls.size(), 1u) << "one command in flight per TV";
    // The 10 s in flight and the 5 s waiting behind it both count.
    EXPECT_EQ(session->pendingSkip("tv"), 15);
    transport->answer(0);
    // The second skip's own wait is already over, so it goes out as soon as the first is answered,
    // with no time passing.
    settle();
    EXPECT_EQ(sent(), (std::vector<std::pair<std::string, double>>{{"tv", 10}, {"tv", 5}}));
    EXPECT_EQ(failures, 0) << "the first command was not cancelled";
    transport->answer(1);
    advance(2s);
    EXPECT_EQ(session->pendingSkip("tv"), 0);
}

TEST_F(RemoteSessionTest, TelevisionsSkipIndependentlyAndFailuresAreReportedOnce) {
    session->skip(10, "a");
    // Sent a second before the other, so "a" is call 0 and "b" is call 1.
    advance(1s);
    session->skip(-20, "b");
    advance(1s);
    EXPECT_EQ(sent(), (std::vector<std::pair<std::string, double>>{{"a", 10}, {"b", -20}}));
    transport->answer(1, true);
    settle();
    EXPECT_EQ(failures, 1);
    // A failed skip still counts until it has settled, just like a successful one.
    EXPECT_EQ(session->pendingSkip("b"), -20);
    advance(2s);
    EXPECT_EQ(session->pendingSkip("b"), 0);
    EXPECT_EQ(session->pendingSkip("a"), 10);
    transport->answer(0, true);
    advance(2s);
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(session->pendingSkip("a"), 0);
}

TEST_F(RemoteSessionTest, FrameLoadsAreSharedWhileRunning) {
    std::vector<std::optional<std::string>> results;
    const auto load = [&](std::string video, std::int64_t seconds) {
        asio::co_spawn(io, session->frame(std::move(video), seconds),
                       [&](std::exception_ptr, std::optional<std::string> bytes) { results.push_back(bytes); });
    };
    load("v", 10);
    load("v", 10);
    load("v", 11);
    settle();
    // Three loads make two calls: the two for second 10 share one, while second 11 needs its own.
    ASSERT_EQ(transport->calls.size(), 2u);
    transport->answer(0);
    settle();
    EXPECT_EQ(results, (std::vector<std::optional<std::string>>{"jpeg v@10", "jpeg v@10"}));
    load("v", 10);
    settle();
    EXPECT_EQ(transport->calls.size(), 3u) << "no cache beyond the running load";
    transport->answer(2, true);
    settle();
    // A failed load reaches the caller as an empty result.
    EXPECT_EQ(results.back(), std::nullopt);
}

TEST_F(RemoteSessionTest, CloseCancelsEverythingForGood) {
    bool workEnded = false;
    // The clock and flag are parameters, not captures: the lambda object is gone after this
    // statement, while the coroutine keeps running and would read dangling captures.
    auto work = session->run([](vistagon::test::ManualClock& clock, bool& ended) -> awaitable<void> {
        try {
            co_await clock.sleep(1h);
        } catch (const boost::system::system_error&) {
        }
        ended = true;
    }(clock, workEnded));
    session->skip(10, "tv");
    // Starts with a value, so an empty result later proves that the callback ran.
    std::optional<std::string> frame = "unset";
    asio::co_spawn(io, session->frame("v", 1),
                   [&](std::exception_ptr, std::optional<std::string> bytes) { frame = bytes; });
    settle();
    bool notified = false;
    // Registered after the skip, so only closing can set the flag.
    session->observe([&] { notified = true; });
    session->close();
    settle();
    EXPECT_TRUE(notified);
    EXPECT_TRUE(session->isClosed());
    EXPECT_TRUE(workEnded);
    EXPECT_TRUE(work->isCancelled());
    EXPECT_EQ(frame, std::nullopt);
    EXPECT_EQ(session->pendingSkip("tv"), 0);
    // Well past the 1 s wait: the skip that was pending at the close is gone, not merely late.
    advance(5s);
    EXPECT_TRUE(sent().empty());

    session->skip(10, "tv");
    EXPECT_EQ(session->pendingSkip("tv"), 0);
    // Work handed to a closed session comes back already cancelled.
    const auto late = session->run([]() -> awaitable<void> { co_return; }());
    EXPECT_TRUE(late->isCancelled());
    // Work ended by closing is not reported as a failure.
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace vistagon::remote
