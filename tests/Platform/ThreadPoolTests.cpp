/*
 * Checks how ThreadPool::run takes blocking work to a worker and brings its result, exception or
 * cancellation back to the io_context that the test thread runs. spawn starts a job and leaves its
 * ending in an Outcome, while a Gate keeps a worker busy so that later jobs stay queued. A spawned
 * coroutine moves only while the context runs, so the tests poll or run it between steps.
 */
#include "Platform/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "tests/support/AsyncTestSupport.h"

namespace vistagon {
namespace {

using test::isAborted;

// A job that blocks its worker until the test lets it go.
struct Gate {
    std::promise<void> opened;
    // Must stay below opened, which has to exist when this initializer takes its future.
    std::shared_future<void> open = opened.get_future().share();
    // Set on the worker and read on the test thread. True means the job has left the queue and can
    // no longer be withdrawn.
    std::atomic<bool> entered = false;

    // The returned job points back to this Gate, which must outlive its run.
    auto job(int value) {
        return [this, value] {
            entered = true;
            open.wait();
            return value;
        };
    }
};

// What one spawned `run` ended with.
struct Outcome {
    bool done = false;
    std::exception_ptr failure;
    int value = 0;
};

// Returns before the work has run. The handler keeps a reference to outcome, which must stay in
// place until done is true.
void spawn(asio::io_context& context, ThreadPool& pool, std::function<int()> work, Outcome& outcome,
           asio::cancellation_signal* cancel = nullptr) {
    // When the work fails, co_spawn passes a default value along with the exception, so value is
    // then 0.
    auto handler = [&outcome](std::exception_ptr failure, int value) { outcome = {true, failure, value}; };
    if (cancel)
        asio::co_spawn(context, pool.run(std::move(work)), asio::bind_cancellation_slot(cancel->slot(), handler));
    else
        asio::co_spawn(context, pool.run(std::move(work)), handler);
}

TEST(ThreadPool, RunsOnAWorkerAndResumesOnTheCallersThreadWithTheResultOrTheError) {
    ThreadPool pool(2);
    asio::io_context context;
    std::thread::id ranOn;
    std::atomic<int> running = 0;
    std::atomic<int> mostAtOnce = 0;
    auto probe = [&](int input) {
        ranOn = std::this_thread::get_id();
        const int now = ++running;
        // Raises the peak only if now is higher. A failed exchange reloads seen: with now at 2 and
        // seen at 1, the loop stores 2, or stops if another worker has stored 2 meanwhile.
        for (int seen = mostAtOnce; now > seen && !mostAtOnce.compare_exchange_weak(seen, now);) {
        }
        // Stretches each job so that jobs overlap and a third one at once would show in the peak.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --running;
        return std::to_string(input);
    };
    // Awaits each job before starting the next, so the digits join in order even while the
    // parallel jobs compete for the workers.
    auto many = [&]() -> asio::awaitable<std::string> {
        std::string all;
        for (int index = 0; index < 6; ++index) {
            auto job = pool.run([&probe, index] { return probe(index); });
            all += co_await std::move(job);
        }
        co_return all;
    };
    // Sized once and never grown, since the handlers hold references to its elements.
    std::vector<Outcome> parallel(6);
    for (auto& outcome : parallel)
        spawn(
            context, pool, [&probe] { return std::stoi(probe(7)); }, outcome);
    EXPECT_EQ(test::runAwaitable(context, many()), "012345");
    ASSERT_TRUE(test::runUntil(context, [&] {
        return std::all_of(parallel.begin(), parallel.end(), [](const Outcome& outcome) { return outcome.done; });
    }));
    for (const auto& outcome : parallel)
        EXPECT_EQ(outcome.value, 7);
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_LE(mostAtOnce.load(), 2);

    auto failing = [&]() -> asio::awaitable<std::thread::id> {
        try {
            // The exception is thrown on the worker and surfaces at the co_await, where the caller
            // can catch it.
            auto job = pool.run([]() -> int { throw std::runtime_error("The disc could not be read."); });
            co_await std::move(job);
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "The disc could not be read.");
        }
        bool ran = false;
        // The pool still takes work after a job has thrown, and a job without a result is awaited
        // the same way.
        auto job = pool.run([&ran] { ran = true; });
        co_await std::move(job);
        EXPECT_TRUE(ran);
        co_return std::this_thread::get_id();
    };
    EXPECT_EQ(test::runAwaitable(context, failing()), std::this_thread::get_id());
}

TEST(ThreadPool, CancellingWithdrawsAJobThatHasNotStartedAndWaitsForOneThatHas) {
    // A single worker, so the gated job fills the pool.
    ThreadPool pool(1);
    asio::io_context context;
    Gate gate;
    Outcome started;
    Outcome queued;
    asio::cancellation_signal cancelStarted;
    asio::cancellation_signal cancelQueued;
    std::atomic<bool> queuedRan = false;
    spawn(context, pool, gate.job(1), started, &cancelStarted);
    ASSERT_TRUE(test::runUntil(context, [&] { return gate.entered.load(); }));
    spawn(
        context, pool,
        [&queuedRan] {
            queuedRan = true;
            return 2;
        },
        queued, &cancelQueued);
    // Brings the second coroutine as far as the pool's queue, so the cancellation meets a queued
    // job and not one yet to be submitted.
    context.poll();

    cancelQueued.emit(asio::cancellation_type::terminal);
    ASSERT_TRUE(test::runUntil(context, [&] { return queued.done; }));
    EXPECT_TRUE(isAborted(queued.failure));

    // The running job cannot be interrupted: its awaiter waits for it and gets its result.
    cancelStarted.emit(asio::cancellation_type::terminal);
    // Gives a wrongly early ending the chance to show before done is checked.
    context.poll();
    EXPECT_FALSE(started.done);
    gate.opened.set_value();
    ASSERT_TRUE(test::runUntil(context, [&] { return started.done; }));
    EXPECT_FALSE(started.failure);
    EXPECT_EQ(started.value, 1);
    // Ends the worker before the last check, so the withdrawn job cannot run after it.
    pool.shutdown();
    EXPECT_FALSE(queuedRan);
}

TEST(ThreadPool, ShutdownWithdrawsQueuedJobsWaitsForTheRunningOneAndRefusesNewWork) {
    asio::io_context context;
    Gate gate;
    Outcome running;
    Outcome queued;
    Outcome late;
    ThreadPool pool(1);
    spawn(context, pool, gate.job(1), running);
    ASSERT_TRUE(test::runUntil(context, [&] { return gate.entered.load(); }));
    spawn(
        context, pool, [] { return 2; }, queued);
    context.poll();

    std::atomic<bool> shutDown = false;
    // shutdown blocks until the gated job ends, so it needs its own thread; called here, it would
    // keep the test from ever opening the gate.
    std::thread stopping([&] {
        pool.shutdown();
        shutDown = true;
    });
    ASSERT_TRUE(test::runUntil(context, [&] { return queued.done; }));
    EXPECT_TRUE(isAborted(queued.failure));
    // The queued job has already ended as aborted, though shutdown is still waiting for the
    // running one.
    EXPECT_FALSE(shutDown);
    gate.opened.set_value();
    stopping.join();
    ASSERT_TRUE(test::runUntil(context, [&] { return running.done; }));
    EXPECT_EQ(running.value, 1);

    // The refusal arrives through the handler like a cancellation, not as an exception from spawn.
    spawn(
        context, pool, [] { return 3; }, late);
    ASSERT_TRUE(test::runUntil(context, [&] { return late.done; }));
    EXPECT_TRUE(isAborted(late.failure));
}

}  // namespace
}  // namespace vistagon
