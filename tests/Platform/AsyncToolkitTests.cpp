/*
 * Checks coroutine building blocks on a single-threaded context with hand-moved time: channels,
 * deadline races, tasks replaced by name, strand hops and the process's handling of SIGPIPE. Most
 * tests spawn a coroutine, poll until it is suspended, then send, cancel or advance the clock, and
 * poll again before looking at the outcome. Nothing progresses between polls, so the order of
 * those steps is part of what is asserted. Two tests bring in real thread pools, and the pipe test
 * works on the process itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/AsyncChannel.h"
#include "Platform/AsyncDeadline.h"
#include "Platform/AsyncExecutor.h"
#include "Platform/BrokenPipe.h"
#include "Platform/NamedTasks.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/AsyncTestSupport.h"

using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace vistagon {
namespace {

using test::isAborted;

class AsyncToolkitTest : public testing::Test {
protected:
    // Runs what is ready; a context that ran out of work earlier is restarted first.
    void poll() {
        context.restart();
        // Runs ready handlers without blocking, so a coroutine sleeping on the manual clock stays
        // suspended until a test advances it.
        context.poll();
    }

    asio::io_context context;
    test::ManualClock clock;
};

// --- Channels

TEST_F(AsyncToolkitTest, ChannelDeliversInOrderThenEndsAfterClose) {
    AsyncChannel<int> channel;
    for (int value = 1; value <= 5; ++value)
        EXPECT_TRUE(channel.send(value));
    channel.close();
    // A send after the close is refused, and 6 must not show up among the received values below.
    EXPECT_FALSE(channel.send(6));
    // Seven receives for five values: the end is reported again on each further receive, not just
    // once.
    std::vector<std::optional<int>> received;
    for (int i = 0; i < 7; ++i)
        received.push_back(test::runAwaitable(context, channel.receive()));
    EXPECT_EQ(received, (std::vector<std::optional<int>>{1, 2, 3, 4, 5, std::nullopt, std::nullopt}));
}

TEST_F(AsyncToolkitTest, ChannelKeepsTheNewestValues) {
    struct Case {
        std::size_t keep;
        std::vector<int> expected;
    };
    // Of the values 1 to 10, keeping 3 leaves 8, 9 and 10. Keeping 0 behaves like keeping 1, so
    // the newest value survives, and a limit of 20 drops nothing.
    for (const auto& c :
         {Case{3, {8, 9, 10}}, Case{1, {10}}, Case{0, {10}}, Case{20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}}) {
        AsyncChannel<int> channel(c.keep);
        for (int value = 1; value <= 10; ++value)
            channel.send(value);
        // Closing gives the loop below its empty result once the kept values are drained; without
        // it the last receive would wait for another send.
        channel.close();
        std::vector<int> received;
        while (auto value = test::runAwaitable(context, channel.receive()))
            received.push_back(*value);
        EXPECT_EQ(received, c.expected) << "keeping " << c.keep;
    }
}

TEST_F(AsyncToolkitTest, WaitingReceiverWakesOnSendAndOnClose) {
    AsyncChannel<std::string> channel;
    std::vector<std::optional<std::string>> received;
    // The channel and the vector are parameters because a coroutine's frame keeps its parameters,
    // while captures stay in the lambda object.
    auto receiveTwice = [](AsyncChannel<std::string>& channel,
                           std::vector<std::optional<std::string>>& received) -> asio::awaitable<void> {
        for (int i = 0; i < 2; ++i) {
            auto value = co_await channel.receive();
            received.push_back(std::move(value));
        }
    };
    asio::co_spawn(context, receiveTwice(channel, received), asio::detached);
    poll();
    EXPECT_TRUE(received.empty());
    channel.send("hello");
    poll();
    EXPECT_EQ(received.size(), 1u);
    channel.close();
    poll();
    EXPECT_EQ(received, (std::vector<std::optional<std::string>>{"hello", std::nullopt}));
}

TEST_F(AsyncToolkitTest, CancelledReceiveTakesNoValue) {
    AsyncChannel<int> channel;
    asio::cancellation_signal signal;
    std::exception_ptr outcome;
    bool done = false;
    asio::co_spawn(context, channel.receive(),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error, std::optional<int>) {
                       outcome = error;
                       done = true;
                   }));
    // Gets the receive suspended first, so the signal reaches a receiver that is already waiting.
    poll();
    signal.emit(asio::cancellation_type::terminal);
    poll();
    ASSERT_TRUE(done);
    EXPECT_TRUE(isAborted(outcome));
    // The cancelled receiver must have left the channel: if it were still queued, it could swallow
    // the 7 meant for the next receive.
    channel.send(7);
    EXPECT_EQ(test::runAwaitable(context, channel.receive()), 7);
}

TEST_F(AsyncToolkitTest, ChannelCarriesValuesBetweenThreads) {
    AsyncChannel<int> channel;
    asio::thread_pool producers(3);
    constexpr int perProducer = 2000;
    // Each value is 1, so the expected total of 6000 does not depend on how the three producers
    // interleave.
    for (int producer = 0; producer < 3; ++producer)
        asio::post(producers, [&channel] {
            for (int i = 0; i < perProducer; ++i)
                channel.send(1);
        });
    auto sum = [](AsyncChannel<int>& channel) -> asio::awaitable<int> {
        int total = 0;
        // Nobody closes this channel, so the loop ends by total; a lost value would leave it
        // waiting below 6000.
        while (total < 3 * perProducer) {
            const auto value = co_await channel.receive();
            total += value.value_or(0);
        }
        co_return total;
    };
    EXPECT_EQ(test::runAwaitable(context, sum(channel)), 3 * perProducer);
    // The total can be reached while a producer is still returning from its last send, so the pool
    // is joined while the channel exists.
    producers.join();
}

// --- Deadlines

struct Probe {
    // Both flags false means the operation is still waiting or never ran.
    bool ended = false;
    bool cancelled = false;
};

asio::awaitable<int> valueAfter(Clock& clock, Clock::Duration delay, int value, Probe& probe) {
    try {
        co_await clock.sleep(delay);
    } catch (const boost::system::system_error&) {
        probe.cancelled = true;
        // Rethrown so that whoever awaits the operation sees the cancellation instead of a value.
        throw;
    }
    probe.ended = true;
    co_return value;
}

TEST_F(AsyncToolkitTest, DeadlineRaceBothWays) {
    struct Case {
        Clock::Duration work;
        Clock::Duration deadline;
        bool expectTimedOut;
    };
    // With 3 s of work against a 5 s deadline the value arrives on the third one-second step; with
    // 10 s of work the deadline wins on the fifth.
    for (const auto& c : {Case{3s, 5s, false}, Case{10s, 5s, true}}) {
        Probe probe;
        std::optional<DeadlineResult<int>> result;
        std::exception_ptr failure;
        asio::co_spawn(context, withDeadline(clock, c.deadline, valueAfter(clock, c.work, 42, probe)),
                       [&](std::exception_ptr error, DeadlineResult<int> r) {
                           failure = error;
                           result = r;
                       });
        // Both sleeps must be registered before time moves, or the first steps would not count
        // towards them.
        poll();
        for (int second = 0; second < 20 && !result; ++second) {
            clock.advance(1s);
            poll();
        }
        ASSERT_TRUE(result);
        ASSERT_FALSE(failure);
        EXPECT_EQ(timedOut(*result), c.expectTimedOut);
        if (c.expectTimedOut) {
            EXPECT_TRUE(probe.cancelled) << "the losing operation is cancelled, not left running";
            EXPECT_FALSE(probe.ended);
        } else {
            EXPECT_EQ(std::get<0>(*result), 42);
        }
        // Whichever side wins, the loser's sleep must be gone from the clock too.
        EXPECT_EQ(clock.pendingSleeps(), 0u);
    }
}

TEST_F(AsyncToolkitTest, DeadlineRethrowsTheOperationsErrorAndHonoursOuterCancellation) {
    // The unreachable co_return makes this lambda a coroutine, so the error is thrown when it is
    // awaited, not when it is called.
    auto failing = []() -> asio::awaitable<void> {
        throw std::runtime_error("broken");
        co_return;
    };
    EXPECT_THROW(test::runAwaitable(context, withDeadline(clock, 5s, failing())), std::runtime_error);

    Probe probe;
    asio::cancellation_signal signal;
    std::exception_ptr outcome;
    bool done = false;
    // The clock never moves here, so neither the 5 s deadline nor the 10 s of work can end the
    // race; only the signal can.
    asio::co_spawn(context, withDeadline(clock, 5s, valueAfter(clock, 10s, 1, probe)),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error, DeadlineResult<int>) {
                       outcome = error;
                       done = true;
                   }));
    poll();
    signal.emit(asio::cancellation_type::terminal);
    poll();
    ASSERT_TRUE(done);
    EXPECT_TRUE(isAborted(outcome)) << "an outside cancellation is not a time-out";
    EXPECT_TRUE(probe.cancelled);
}

// --- Named tasks

asio::awaitable<void> loop(Clock& clock, std::vector<std::string>& events, std::string name) {
    // Recorded from inside the body, so a task cancelled before its first run leaves no event at
    // all.
    events.push_back(name + " started");
    try {
        for (;;)
            co_await clock.sleep(1s);
    } catch (const boost::system::system_error&) {
        events.push_back(name + " cancelled");
        throw;
    }
}

TEST_F(AsyncToolkitTest, StartingUnderANameCancelsThePreviousTask) {
    std::vector<std::string> events;
    NamedTasks tasks(context.get_executor());
    tasks.start("refresh", loop(clock, events, "first"));
    tasks.start("other", loop(clock, events, "other"));
    poll();
    tasks.start("refresh", loop(clock, events, "second"));
    poll();
    // Unordered, because the replaced task's unwinding and the new task's start may come in either
    // order.
    EXPECT_THAT(events,
                testing::UnorderedElementsAre("first started", "other started", "first cancelled", "second started"));
    EXPECT_TRUE(tasks.isRunning("refresh"));
    EXPECT_EQ(tasks.runningCount(), 2u);

    tasks.cancel("other");
    poll();
    EXPECT_FALSE(tasks.isRunning("other"));
    EXPECT_EQ(tasks.runningCount(), 1u);
    // The clock stands still, so true means the tasks ended by cancellation without using up the 5
    // s limit.
    EXPECT_TRUE(test::runAwaitable(context, tasks.cancelAllAndWait(clock, 5s)));
    EXPECT_EQ(events.back(), "second cancelled");
    EXPECT_EQ(tasks.runningCount(), 0u);
}

TEST_F(AsyncToolkitTest, TaskReplacedBeforeItRanNeverStarts) {
    std::vector<std::string> events;
    NamedTasks tasks(context.get_executor());
    tasks.start("loop", loop(clock, events, "first"));
    // With no poll since the first start, the first body has not begun: it must log neither a
    // start nor a cancellation.
    tasks.start("loop", loop(clock, events, "second"));
    poll();
    EXPECT_EQ(events, (std::vector<std::string>{"second started"}));
    tasks.cancelAll();
    poll();
    EXPECT_EQ(tasks.runningCount(), 0u);
}

TEST_F(AsyncToolkitTest, FailingTaskEndsAloneAndDestroyingTheGroupCancelsTheRest) {
    std::vector<std::string> events;
    auto failing = []() -> asio::awaitable<void> {
        throw std::runtime_error("broken");
        co_return;
    };
    {
        NamedTasks tasks(context.get_executor());
        tasks.start("failing", failing());
        tasks.start("loop", loop(clock, events, "loop"));
        poll();
        EXPECT_FALSE(tasks.isRunning("failing"));
        EXPECT_TRUE(tasks.isRunning("loop"));
    }
    // Destroying the group only requests the cancellation; the loop unwinds in this poll, after
    // the group is gone, so the events and the clock it refers to must outlive the group.
    poll();
    EXPECT_EQ(events, (std::vector<std::string>{"loop started", "loop cancelled"}));
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

TEST_F(AsyncToolkitTest, ShutdownWaitIsBoundedWhenATaskIgnoresCancellation) {
    auto stubborn = [](Clock& clock) -> asio::awaitable<void> {
        try {
            co_await clock.sleep(1h);
        } catch (const boost::system::system_error&) {
        }
        // Asio throws on a further co_await in a coroutine whose cancellation state is still set;
        // the reset lets the second sleep really wait.
        co_await asio::this_coro::reset_cancellation_state();
        co_await clock.sleep(1h);
    };
    NamedTasks tasks(context.get_executor());
    tasks.start("stubborn", stubborn(clock));
    poll();
    std::optional<bool> allEnded;
    asio::co_spawn(context, tasks.cancelAllAndWait(clock, 2s),
                   [&](std::exception_ptr, bool ended) { allEnded = ended; });
    poll();
    // Tests that the optional is still empty, meaning the wait has not finished, not that its
    // value is false.
    EXPECT_FALSE(allEnded);
    clock.advance(2s);
    poll();
    EXPECT_EQ(allEnded, false);
    // A task that outlasts the wait is still counted until it really ends.
    EXPECT_EQ(tasks.runningCount(), 1u);
    // The second sleep began at time zero, so an hour on top of the 2 s already passed completes
    // it.
    clock.advance(1h);
    poll();
    EXPECT_EQ(tasks.runningCount(), 0u);
}

// --- Executors and signals

TEST_F(AsyncToolkitTest, RunOnHopsOntoTheStrandAndBack) {
    asio::thread_pool pool(2);
    const Strand strand = makeStrand(pool.get_executor());
    auto onStrand = [](Strand strand) -> asio::awaitable<bool> { co_return strand.running_in_this_thread(); };
    // The caller itself runs on the context, so the pair shows the inner coroutine on the strand
    // and the caller off it after the await.
    auto caller = [&]() -> asio::awaitable<std::pair<bool, bool>> {
        const bool inside = co_await runOn(strand, onStrand(strand));
        co_return std::pair{inside, strand.running_in_this_thread()};
    };
    EXPECT_EQ(test::runAwaitable(context, caller()), std::pair(true, false));
    pool.join();
}

TEST(BrokenPipe, WritingToAClosedPipeReportsAnErrorInsteadOfEndingTheProcess) {
    ignoreBrokenPipeSignal();
    // The second call checks that repeating it leaves the signal ignored.
    ignoreBrokenPipeSignal();
    // Passing no new action makes sigaction only read the current one.
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    // With the read end closed this write raises SIGPIPE, whose default action ends the process;
    // when ignored, the write fails with EPIPE instead.
    EXPECT_EQ(::write(ends[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(ends[1]);
}

}  // namespace
}  // namespace vistagon
