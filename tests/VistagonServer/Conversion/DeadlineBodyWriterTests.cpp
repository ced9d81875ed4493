/*
 * Checks a body writer that puts a time limit on each write to the client it wraps. A stalled
 * client must end in a time-out that also holds for later writes, a failing client must pass its
 * own error through at once, and a writer without a limit must only forward and count. Each test
 * runs the write coroutines on its own event loop and compares the error codes they end with.
 */
#include "VistagonServer/Conversion/DeadlineBodyWriter.h"

#include <chrono>
#include <system_error>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/fakes/RecordingBodyWriter.h"
#include "tests/support/AsyncTestSupport.h"

namespace vistagon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A client that never takes a byte: each write waits until it is cancelled.
class StalledBody : public test::RecordingBodyWriter {
public:
    asio::awaitable<void> write(std::string_view) override {
        // A timer set to the largest time point does not expire, so this wait can end only by
        // cancellation. Any time-out seen by the test therefore comes from the wrapper.
        asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
        co_await never.async_wait(asio::use_awaitable);
    }
};

std::error_code failureOf(asio::io_context& context, asio::awaitable<void> write) {
    try {
        test::runAwaitable(context, std::move(write), 20s);
    } catch (const std::system_error& error) {
        return error.code();
    }
    // An empty code means success, so a write that wrongly completes fails the comparison with the
    // expected error.
    return {};
}

TEST(DeadlineBodyWriter, AWriteTheClientDoesNotTakeInTimeEndsTheBody) {
    asio::io_context context;
    StalledBody stalled;
    DeadlineBodyWriter body(stalled, 50ms);
    EXPECT_EQ(failureOf(context, body.write("chunk")), std::errc::timed_out);
    EXPECT_TRUE(body.clientGone());
    // Nothing more goes to a client that was given up on.
    EXPECT_EQ(failureOf(context, body.write("more")), std::errc::timed_out);
}

TEST(DeadlineBodyWriter, AFailedWriteFailsAtOnceWithItsOwnError) {
    asio::io_context context;
    test::RecordingBodyWriter hungUp;
    // Counted from zero: "first" goes through and "second" breaks.
    hungUp.failAtWrite = 1;
    DeadlineBodyWriter body(hungUp, std::chrono::hours(1));
    test::runAwaitable(context, body.write("first"));
    // Not after the hour: the write's own failure decides.
    EXPECT_EQ(failureOf(context, body.write("second")), std::errc::broken_pipe);
    EXPECT_EQ(hungUp.body(), "first");
}

TEST(DeadlineBodyWriter, WithoutALimitWritesPassOn) {
    asio::io_context context;
    test::RecordingBodyWriter client;
    DeadlineBodyWriter body(client, std::nullopt);
    test::runAwaitable(context, body.write("a"));
    test::runAwaitable(context, body.write("b"));
    test::runAwaitable(context, body.finish());
    EXPECT_EQ(client.body(), "ab");
    EXPECT_TRUE(client.finished);
    EXPECT_EQ(body.bytesWritten(), 2u);
}

}  // namespace
}  // namespace vistagon
