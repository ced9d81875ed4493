/*
 * Drives a client that sends one JSON object per line over a Unix domain socket, mostly against a
 * scripted server in the same process and at the end against a separate helper program. The
 * client's coroutines advance only while a test runs the io_context, so each scenario alternates:
 * start a call, run the loop, read the request, answer or hang up, run the loop again. Time limits
 * follow a clock that the tests move by hand, except in the last test. Outcomes are judged by the
 * returned optional, the records logged under "Power" and, where it matters, the number of
 * interruptions reported.
 */
#include "Vistagon/ClosedLid/PowerHelperConnection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "Platform/Log.h"
#include "tests/fakes/FakeLogindBus.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;

// A helper that accepts and reads but answers only when the test says so.
class SilentHelper {
public:
    // bind() creates the socket file, so nothing may exist at the path yet. After listen() the
    // kernel completes connections by itself, so a client can connect and write before received()
    // accepts it.
    explicit SilentHelper(const std::filesystem::path& path) {
        // Never blocks: the link connects only while the test runs its loop.
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the last byte is never written, so the path stays
        // terminated; a path too long for the array would be cut short.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
    }
    ~SilentHelper() {
        closeConnection();
        ::close(listener_);
    }

    /// The calls received so far on the accepted connection (accepting it first).
    std::string received() {
        // With no client waiting, accept4() fails at once, recv() then fails on -1, and the text
        // so far is returned, so this can be polled. The accepted socket doesn't inherit the
        // listener's non-blocking mode, which is why the read passes MSG_DONTWAIT.
        if (connection_ < 0)
            connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        char chunk[4096];
        const ssize_t read = ::recv(connection_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (read > 0)
            received_.append(chunk, static_cast<std::size_t>(read));
        return received_;
    }
    // Needs an earlier received() that accepted a connection, or there is nothing to send on.
    // MSG_NOSIGNAL keeps a client that has hung up from ending the test program with SIGPIPE.
    void answer(const std::string& line) { ::send(connection_, line.data(), line.size(), MSG_NOSIGNAL); }
    // Resetting the descriptor to -1 lets the next received() accept a new client and makes a
    // second call, such as the destructor's, harmless.
    void closeConnection() {
        if (connection_ >= 0)
            ::close(std::exchange(connection_, -1));
    }

private:
    int listener_ = -1;
    int connection_ = -1;
    // Grows across calls and connections, since closeConnection() doesn't clear it. Later requests
    // must therefore be searched for by id or operation.
    std::string received_;
};

class PowerHelperConnectionTest : public testing::Test {
protected:
    std::vector<LogRecord> powerLog() { return capture.records("Power"); }

    test::TemporaryFolder folder;
    std::filesystem::path socket = folder / "helper.sock";
    logging::LogCapture capture;
    asio::io_context context;
    test::ManualClock clock;
};

TEST_F(PowerHelperConnectionTest, ASilentHelperGivesAnAbsentResultAndOneErrorLineAfterFiveSeconds) {
    SilentHelper helper(socket);
    PowerHelperConnection link(context.get_executor(), clock, {socket, ::getuid(), 5s});
    // The outer optional tells whether the call has finished, the inner one holds its result. With
    // one level, a call still waiting would look like one that ended absent.
    std::optional<std::optional<bool>> result;
    asio::co_spawn(context, link.hold(), [&](std::exception_ptr, std::optional<bool> value) { result = value; });
    // The clock may move only once the call is sleeping on it; otherwise the limit wouldn't be
    // measured from zero.
    ASSERT_TRUE(test::runUntil(context, [&] { return clock.pendingSleeps() == 1; }));
    EXPECT_TRUE(test::eventually([&] { return helper.received() == "{\"id\":1,\"op\":\"hold\"}\n"; }));

    // 4999 ms leaves the 5 s limit 1 ms short, and the next step reaches it exactly.
    clock.advance(4999ms);
    context.poll();
    EXPECT_FALSE(result) << "still waiting just before the limit";
    clock.advance(1ms);
    ASSERT_TRUE(test::runUntil(context, [&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::nullopt);

    // The answer arrives at 6 s: it changes nothing and logs nothing.
    clock.advance(1s);
    helper.answer("{\"id\":1,\"result\":true}\n");
    // Runs the loop for 100 ms of real time, so the late line has a chance to be read before the
    // log is checked.
    context.run_for(100ms);
    const auto records = powerLog();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Power helper didn't answer in time");
    EXPECT_EQ(records[0].level, LogLevel::error);

    // An answer in time is the result, and nothing is logged when the limit passes later.
    std::optional<std::optional<std::int64_t>> version;
    asio::co_spawn(context, link.version(),
                   [&](std::exception_ptr, std::optional<std::int64_t> value) { version = value; });
    // The ids go on after a timeout, so the late answer to 1 can't pass for the answer to 2.
    // Seeing id 2 here also shows the connection was kept, because received() accepts another only
    // after closeConnection().
    ASSERT_TRUE(test::runUntil(context, [&] { return helper.received().find("\"id\":2") != std::string::npos; }));
    helper.answer("{\"id\":2,\"result\":1}\n");
    ASSERT_TRUE(test::runUntil(context, [&] { return version.has_value(); }));
    EXPECT_EQ(*version, 1);
    // The log still holds just the timeout of the first call; the limit of the answered one adds
    // nothing.
    clock.advance(10s);
    context.poll();
    EXPECT_EQ(powerLog().size(), 1u);
}

// Nothing exists at the path for the first link, hence ENOENT. The second link finds a listener
// but the wrong owner, hence EPERM.
TEST_F(PowerHelperConnectionTest, AnUnreachableOrForeignHelperIsAbsentAtOnceWithItsCode) {
    PowerHelperConnection missing(context.get_executor(), clock, {socket, ::getuid(), 5s});
    EXPECT_EQ(test::runAwaitable(context, missing.release()), std::nullopt);
    ASSERT_EQ(powerLog().size(), 1u);
    EXPECT_EQ(powerLog()[0].message, fmt::format("Power helper unreachable: {}", ENOENT));

    // Someone else listening on the helper's path is not root (here: not the uid we require).
    SilentHelper impostor(socket);
    // The listener runs under our own uid, so requiring uid + 1 makes it foreign without a second
    // account.
    PowerHelperConnection link(context.get_executor(), clock, {socket, ::getuid() + 1, 5s});
    EXPECT_EQ(test::runAwaitable(context, link.hold()), std::nullopt);
    EXPECT_EQ(powerLog().back().message, fmt::format("Power helper unreachable: {}", EPERM));
    EXPECT_EQ(impostor.received(), "") << "it was told nothing";
}

// The first call has to be answered before the connection closes, because a close before any
// answer counts as a refusal, as the next test shows.
TEST_F(PowerHelperConnectionTest, AnInterruptedCallEndsAbsentTheOwnerHearsOnceAndTheNextCallReconnects) {
    SilentHelper helper(socket);
    PowerHelperConnection link(context.get_executor(), clock, {socket, ::getuid(), 5s});
    int interruptions = 0;
    link.onInterruption = [&] { ++interruptions; };
    std::optional<std::optional<std::int64_t>> first;
    asio::co_spawn(context, link.version(),
                   [&](std::exception_ptr, std::optional<std::int64_t> value) { first = value; });
    ASSERT_TRUE(test::runUntil(context, [&] { return !helper.received().empty(); }));
    helper.answer("{\"id\":1,\"result\":1}\n");
    ASSERT_TRUE(test::runUntil(context, [&] { return first.has_value(); }));

    // The helper went after answering once: a call waiting then ends absent, and the owner hears of it.
    std::optional<std::optional<bool>> result;
    asio::co_spawn(context, link.hold(), [&](std::exception_ptr, std::optional<bool> value) { result = value; });
    // The text of the version call is still in the buffer, so waiting for non-empty text would
    // succeed too early.
    ASSERT_TRUE(test::runUntil(context, [&] { return helper.received().find("hold") != std::string::npos; }));
    helper.closeConnection();
    ASSERT_TRUE(test::runUntil(context, [&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(interruptions, 1);
    EXPECT_EQ(powerLog().back().message, fmt::format("Power helper unreachable: {}", ECONNRESET));

    // The next call opens a new connection to the same place.
    std::optional<std::optional<std::int64_t>> version;
    asio::co_spawn(context, link.version(),
                   [&](std::exception_ptr, std::optional<std::int64_t> value) { version = value; });
    // received() accepts the new connection here. The id goes on to 3 instead of starting over, so
    // the search can't match an older request.
    ASSERT_TRUE(test::runUntil(context, [&] { return helper.received().find("\"id\":3") != std::string::npos; }));
    helper.answer("{\"id\":3,\"result\":1}\n");
    ASSERT_TRUE(test::runUntil(context, [&] { return version.has_value(); }));
    EXPECT_EQ(*version, 1);
    EXPECT_EQ(interruptions, 1);
}

// The close is the same as in the previous test, but no answer came before it: the code logged is
// EACCES instead of ECONNRESET, and the owner isn't called.
TEST_F(PowerHelperConnectionTest, AConnectionClosedBeforeItsFirstAnswerIsARefusalNotAnInterruption) {
    SilentHelper helper(socket);
    PowerHelperConnection link(context.get_executor(), clock, {socket, ::getuid(), 5s});
    int interruptions = 0;
    link.onInterruption = [&] { ++interruptions; };
    std::optional<std::optional<bool>> result;
    asio::co_spawn(context, link.hold(), [&](std::exception_ptr, std::optional<bool> value) { result = value; });
    ASSERT_TRUE(test::runUntil(context, [&] { return !helper.received().empty(); }));
    helper.closeConnection();
    ASSERT_TRUE(test::runUntil(context, [&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(interruptions, 0) << "the owner would call again at once, and be turned away again";
    ASSERT_EQ(powerLog().size(), 1u);
    EXPECT_EQ(powerLog()[0].message, fmt::format("Power helper unreachable: {}", EACCES));
}

TEST_F(PowerHelperConnectionTest, TalksToTheRealHelper) {
    test::FakeLogindBus logind;
    logind.setState(test::FakeLogindBus::stateWithSession(::getuid()));
    // The helper is given this test program's own path as its caller, read from /proc/self/exe.
    test::BackgroundProgram helper({(test::binaryFolder() / "VistagonPowerHelper").string(), "--socket",
                                    socket.string(), "--marker-folder", (folder / "marker").string(), "--caller",
                                    std::filesystem::read_symlink("/proc/self/exe").string()},
                                   folder.path());
    // The program starts in the background, so connecting before its socket file exists would
    // fail.
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(socket); }));
    PowerHelperConnection link(context.get_executor(), SystemClock::shared(), {socket, ::getuid(), 5s});
    EXPECT_EQ(test::runAwaitable(context, link.version()), 1);
    EXPECT_EQ(test::runAwaitable(context, link.hold()), true);
    EXPECT_EQ(test::runAwaitable(context, link.hold()), true) << "the heartbeat";
    EXPECT_EQ(test::runAwaitable(context, link.release()), true);
    // Holding, repeating the hold and releasing must leave "released" as the last event on the
    // fake bus.
    EXPECT_EQ(logind.waitForEvents(2).back(), "released");
    EXPECT_TRUE(powerLog().empty());
}

}  // namespace
}  // namespace vistagon
