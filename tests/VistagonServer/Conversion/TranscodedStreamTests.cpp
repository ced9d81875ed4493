// Converted responses behind the real HTTP server, with a script standing in for FFmpeg (and the real one once).
#include "VistagonServer/Conversion/TranscodedStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "Platform/Http/HttpClient.h"
#include "Platform/Http/HttpError.h"
#include "Platform/Http/HttpRouter.h"
#include "Platform/Http/HttpServer.h"
#include "Platform/Log.h"
#include "VistagonServer/Conversion/ConversionLimiter.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Writes BYTES bytes of 'A' (or copies its input for "stdin"), then sleeps PAUSE seconds and exits with STATUS; notes
// each start and a SIGTERM.
constexpr std::string_view fakeFFmpeg = R"(#!/bin/sh
folder=$(dirname "$0")
echo "$1" >> "$folder/starts"
trap 'echo TERM >> "$folder/terminated"; exit 143' TERM
if [ "$2" = stdin ]; then cat; else head -c "$2" /dev/zero | tr '\0' 'A'; fi
if [ "$3" != 0 ]; then sleep "$3" & wait $!; fi
exit "$4"
)";

using test::eventually;

// A blocking loopback connection from a chosen source address, for clients that hold a body open or leave early.
class Connection {
public:
    // Binding before connecting fixes the source address, by which the limiter tells clients
    // apart. The port is still zero at that point, so the system picks a free one; only then is
    // the same structure filled again with the server's address.
    Connection(std::uint16_t port, const char* from = "127.0.0.1") {
        descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &address.sin_addr);
        // These checks are not fatal, because GoogleTest's fatal ones cannot be used in a
        // constructor.
        EXPECT_EQ(::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~Connection() { close(); }
    void close() {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        // Forgetting the descriptor lets a test close early: the destructor then does nothing,
        // rather than closing a number that may by now belong to another socket.
        descriptor_ = -1;
    }

    // Sends the request and returns without reading, so the caller decides how much of the answer
    // to take. Each extra header must bring its own line ending.
    void get(std::string_view extraHeaders = {}) {
        const std::string request = "GET /stream HTTP/1.1\r\nHost: test\r\n" + std::string(extraHeaders) + "\r\n";
        // MSG_NOSIGNAL turns a connection the server has already closed into a failed check
        // instead of a SIGPIPE that would end the whole test program.
        ASSERT_EQ(::send(descriptor_, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
    }
    /// The response head; the bytes after it stay in `received`.
    std::string head() {
        while (received.find("\r\n\r\n") == std::string::npos && readSome()) {
        }
        const auto end = received.find("\r\n\r\n");
        // The server closed or fell silent before the head was complete; what did come is returned
        // so that a failed check can show it.
        if (end == std::string::npos)
            return received;
        // The four bytes of the blank line belong to the head, so the last header also keeps its
        // line ending and what is left in `received` is pure body.
        auto text = received.substr(0, end + 4);
        received.erase(0, end + 4);
        return text;
    }
    /// Reads until `count` bytes wait in `received` or the server closes.
    void readAtLeast(std::size_t count) {
        // Bytes left over from reading the head count too, since they are the start of the body.
        while (received.size() < count && readSome()) {
        }
    }

    std::string received;

private:
    // Appends whatever is there, up to 64 KiB. Silence for 30 seconds, an error and a closed
    // connection all answer false, which ends the loops above instead of hanging the test.
    bool readSome() {
        pollfd waiting{descriptor_, POLLIN, 0};
        if (::poll(&waiting, 1, 30'000) <= 0)
            return false;
        char buffer[65536];
        const auto got = ::recv(descriptor_, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        received.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int descriptor_ = -1;
};

// Puts a converted response behind a server at /stream. The handler reads the members anew for
// each request, so a test sets the size, the arguments or the input first and then asks.
class TranscodedStreamTests : public testing::Test {
protected:
    TranscodedStreamTests() {
        script_ = folder_ / "ffmpeg";
        test::writeFile(script_, fakeFFmpeg);
        ::chmod(script_.c_str(), 0755);
        // While this object lives the script is the FFmpeg that gets started. Tests replace it
        // with a missing path or reset it to reach the real program.
        location_.emplace(script_);
        auto router = std::make_shared<HttpRouter>();
        router->get("/stream", [this](HttpRequest& request) -> asio::awaitable<HttpResponse> {
            co_return TranscodedStream::response(
                request, size_, duration_, arguments_, input_, [this] { ++completions_; }, &limiter_);
        });
        HttpServerConfiguration configuration;
        configuration.log = [](HttpLogLevel level, std::string_view message) {
            // Lower levels are dropped, so expected notices do not clutter the test output. The
            // precision in the format is needed because a string_view need not end in a zero byte.
            if (level >= HttpLogLevel::warning)
                std::fprintf(stderr, "server: %.*s\n", static_cast<int>(message.size()), message.data());
        };
        server_ = std::make_unique<test::LoopbackHttpServer>(router, configuration, 2);
    }

    /// The script writes `bytes`, sleeps `pause` seconds and exits with `status`.
    void behave(std::int64_t bytes, int status, int pause = 0) {
        // Captured by value, because the function is called when a request arrives, long after
        // this method has returned. The four arguments are the script's $1 to $4, and the start
        // time comes first so that the script can note it.
        arguments_ = [=](double start) {
            return std::vector<std::string>{std::to_string(start), std::to_string(bytes), std::to_string(pause),
                                            std::to_string(status)};
        };
    }

    HttpClientResponse send(HttpClientRequest request) { return test::sendHttp(std::move(request)); }
    // Without a range no Range header is sent at all, which is what separates a 200 answer from a
    // 206.
    HttpClientResponse get(std::optional<std::string> range = std::nullopt, bool head = false) {
        HttpHeaders headers;
        if (range)
            headers.set("Range", *range);
        const auto url = server_->url("/stream");
        return send(head ? HttpClientRequest::head(url, headers) : HttpClientRequest::get(url, headers));
    }

    // One line for each start of the script, holding the start time as std::to_string writes it,
    // such as 50.000000. An empty text means that it never ran.
    std::string starts() const { return test::readFile(folder_ / "starts"); }
    bool terminated() const { return fs::exists(folder_ / "terminated"); }
    bool completedOnce() {
        // The place goes back just after the completion runs, on the server's thread.
        return eventually([this] { return completions_ >= 1 && limiter_.activeCount() == 0; }) && completions_ == 1;
    }

    test::TemporaryFolder folder_;
    fs::path script_;
    std::optional<FFmpeg::ScopedLocation> location_;
    std::int64_t size_ = 10'000;
    double duration_ = 100;
    TranscodedStream::Arguments arguments_;
    TranscodedStream::Input input_;
    // Counted on the server's threads and read on the test's, hence atomic.
    std::atomic<int> completions_{0};
    ConversionLimiter limiter_;
    // Declared last and so destroyed first: the handler uses the members above and must not run
    // once they are gone.
    std::unique_ptr<test::LoopbackHttpServer> server_;
};

// The expected filling: null packets from the start of one, cut at `count`. For 700 bytes that is
// three whole packets, 564 bytes, and 136 bytes of a fourth.
std::string padding(std::size_t count) {
    std::string bytes;
    while (bytes.size() < count)
        bytes += TranscodedStream::nullPacket();
    return bytes.substr(0, count);
}

TEST(TranscodedStreamValues, NullPacketsAndStartTimes) {
    const auto packet = TranscodedStream::nullPacket();
    // Four header bytes and 184 filler bytes make up the 188 of one packet. The padding block
    // below is 350 of them, 65,800 bytes.
    EXPECT_EQ(packet, "\x47\x1F\xFF\x10" + std::string(184, '\xFF'));
    EXPECT_EQ(TranscodedStream::paddingBlock().size(), 65'800U);
    EXPECT_EQ(TranscodedStream::paddingBlock(), padding(65'800));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        std::int64_t first, size;
        double duration, start;
    };
    // The start time is the byte offset's share of the duration: 500,000 of 1,000,000 bytes in 100
    // s is 50 s. At 990,000 the share is 99 s, held back to 90 s. With 5 s in all the margin would
    // put the start before zero, so it is 0, as it is for an empty size or an unusable duration.
    for (const auto& c : std::vector<Case>{{500'000, 1'000'000, 100, 50},
                                           {990'000, 1'000'000, 100, 90},  // never later than 10 s before the end
                                           {0, 1'000'000, 100, 0},
                                           {500, 1000, 5, 0},  // shorter than the margin
                                           {500, 0, 100, 0},
                                           {500, 1000, nan, 0},
                                           {500, 1000, infinity, 0},
                                           {500, 1000, -50, 0}})
        EXPECT_EQ(TranscodedStream::startTime(c.first, c.size, c.duration), c.start) << c.first << " " << c.duration;
}

TEST_F(TranscodedStreamTests, HeadStartsNothingAndCompletesOnce) {
    behave(1000, 0);
    // Both ends of a range are included, so 1000-1999 is 1,000 bytes.
    const auto response = get("bytes=1000-1999", true);
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.headers.get("Content-Length"), "1000");
    EXPECT_EQ(response.headers.get("Content-Range"), "bytes 1000-1999/10000");
    EXPECT_EQ(response.headers.get("Accept-Ranges"), "bytes");
    // There is no body to finish here, yet the completion must still run and the place must still
    // go back.
    EXPECT_TRUE(completedOnce());
    EXPECT_EQ(starts(), "");
}

TEST_F(TranscodedStreamTests, TheBodyIsExactlyTheRangeCutOrPadded) {
    struct Case {
        std::optional<std::string> range;
        std::int64_t written;
        int status;
        std::string body;
    };
    // Too much output is cut at the length promised, too little is filled with null packets. The
    // last case covers the whole size but still asks for a range, so it answers 206.
    const std::vector<Case> cases = {
        {std::nullopt, 10'000, 0, std::string(10'000, 'A')},
        {std::nullopt, 70'000, 0, std::string(10'000, 'A')},
        {"bytes=1000-1999", 300, 0, std::string(300, 'A') + padding(700)},
        {"bytes=1000-1999", 0, 0, padding(1000)},
        {"bytes=0-", 0, 0, padding(10'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.value_or("no range") + " " + std::to_string(c.written));
        // completedOnce wants a count of exactly one, so the count starts over for each case. The
        // previous case has already waited for its place to come back.
        completions_ = 0;
        behave(c.written, c.status);
        const auto response = get(c.range);
        EXPECT_EQ(response.status, c.range ? 206 : 200);
        EXPECT_EQ(response.headers.get("Content-Range").has_value(), c.range.has_value());
        EXPECT_EQ(response.body.size(), c.body.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of bytes.
        EXPECT_TRUE(response.body == c.body);
        EXPECT_TRUE(completedOnce());
    }
}

TEST_F(TranscodedStreamTests, PaddingFillsMoreThanOneBlock) {
    size_ = 200'000;
    behave(1, 0);
    const auto response = get();
    ASSERT_EQ(response.body.size(), 200'000U);
    // After the single byte of output 199,999 are left: three full blocks of 65,800 and 2,599
    // bytes of a fourth. The packets must run on without a break from block to block.
    EXPECT_TRUE(response.body == "A" + padding(199'999));
}

TEST_F(TranscodedStreamTests, EnoughOutputCutsTheBodyAndTerminatesFFmpeg) {
    // The script writes five times what the range needs and would then stay for 30 seconds. It
    // sleeps in the background and waits, so its shell can act on SIGTERM at once.
    behave(5000, 0, 30);
    const auto response = get("bytes=1000-1999");
    EXPECT_EQ(response.status, 206);
    EXPECT_TRUE(response.body == std::string(1000, 'A'));
    EXPECT_TRUE(eventually([this] { return terminated(); }));
    EXPECT_TRUE(completedOnce());
}

TEST_F(TranscodedStreamTests, AnInputFunctionFeedsFFmpeg) {
    // With "stdin" as its second argument the script copies its input to its output, so the body
    // shows what the input function wrote.
    arguments_ = [](double start) { return std::vector<std::string>{std::to_string(start), "stdin", "0", "0"}; };
    input_ = [](DVDTitleStream::AsyncSink write, double start) -> asio::awaitable<void> {
        const std::string text = "title from " + std::to_string(static_cast<int>(start)) + " s;";
        for (int block = 0; block < 2; ++block) {
            // A false answer means that no more input is wanted, and the function has to stop
            // then.
            const bool taken = co_await write(text);
            if (!taken)
                co_return;
        }
    };
    const auto response = get("bytes=5000-5999");
    // Byte 5,000 of 10,000 in 100 s is 50 s. The text is 16 bytes long and is written twice, so
    // 968 bytes of padding complete the range.
    EXPECT_TRUE(response.body == "title from 50 s;title from 50 s;" + padding(1000 - 32));
    EXPECT_TRUE(completedOnce());
}

TEST_F(TranscodedStreamTests, TheOffsetPicksTheStartTimeAndIsLogged) {
    size_ = 1'000'000;
    // The script writes nothing, so both bodies are pure padding; only the start times and the log
    // matter here.
    behave(0, 0);
    logging::LogCapture capture;
    EXPECT_EQ(get("bytes=500000-500999").body.size(), 1000U);
    EXPECT_EQ(get("bytes=990000-").body.size(), 10'000U);
    // The requests follow one another, so the order of the lines is fixed. The second offset
    // stands for 99 s but starts at 90 s, ten seconds before the end.
    EXPECT_EQ(starts(), "50.000000\n90.000000\n");
    const auto records = capture.records("Serving");
    // A fatal check, since the lines after it index into the records.
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].message, "FFmpeg converting from 50 s for bytes 500000-500999");
    EXPECT_EQ(records[0].level, LogLevel::notice);
    EXPECT_EQ(records[1].message, "FFmpeg converting from 90 s for bytes 990000-999999");
}

TEST_F(TranscodedStreamTests, UnsatisfiableRangesAndAMissingFFmpegStartNothing) {
    size_ = 0;
    behave(1000, 0);
    // An empty size leaves nothing to serve, so even a request without a range is refused.
    EXPECT_EQ(get().status, 416);
    EXPECT_EQ(get("bytes=0-99").status, 416);
    size_ = 10'000;
    // The last byte of 10,000 is number 9,999, so this range starts just past the end.
    EXPECT_EQ(get("bytes=10000-").status, 416);
    location_.emplace(folder_ / "missing");
    // The range itself is fine now, so the answer comes from the missing FFmpeg alone.
    EXPECT_EQ(get("bytes=0-99").status, 503);
    EXPECT_EQ(starts(), "");
    // A refused request never became a conversion: its completion does not run, and it must not
    // keep a place.
    EXPECT_EQ(completions_, 0);
    EXPECT_EQ(limiter_.activeCount(), 0U);
}

TEST_F(TranscodedStreamTests, AFailingFFmpegIsLoggedAndEndsTheBodyEarly) {
    behave(2000, 1);
    logging::LogCapture capture;
    // The body ends short of its Content-Length, so a bare connection is used, which keeps
    // whatever bytes came.
    Connection connection(server_->port());
    connection.get();
    const auto head = connection.head();
    EXPECT_NE(head.find("Content-Length: 10000"), std::string::npos) << head;
    // This returns early, when the server closes. The head has already promised 10,000 bytes, so
    // closing is how the failure shows; padding would make the broken video look complete.
    connection.readAtLeast(10'000);
    EXPECT_TRUE(connection.received == std::string(2000, 'A'));
    EXPECT_TRUE(completedOnce());
    const auto records = capture.records("Serving");
    ASSERT_EQ(records.size(), 2U);
    // The first record is the notice about the start, so the failure is the second.
    EXPECT_EQ(records[1].message, "FFmpeg ended with status 1 from 0 s, 2000 of 10000 bytes sent");
    EXPECT_EQ(records[1].level, LogLevel::error);
}

TEST_F(TranscodedStreamTests, AClientLeavingMidwayTerminatesFFmpegAndCompletesOnce) {
    // Far more than the buffers between the script and the client can hold, so the script is still
    // writing when the client leaves.
    size_ = 100'000'000;
    behave(100'000'000, 0);
    Connection connection(server_->port());
    connection.get();
    EXPECT_NE(connection.head().find("200 OK"), std::string::npos);
    // Makes sure that the body is well under way before the connection closes.
    connection.readAtLeast(200'000);
    connection.close();
    EXPECT_TRUE(eventually([this] { return terminated(); }));
    EXPECT_TRUE(completedOnce());
}

TEST_F(TranscodedStreamTests, AResponseDroppedUnsentStartsNothingAndCompletesOnce) {
    behave(1000, 0);
    // The response is made directly, without the server, so that it can be thrown away before
    // anyone sends its body.
    auto request = HttpRequest::make("GET", "/stream");
    request.remoteAddress = "192.0.2.1";
    {
        const auto response = TranscodedStream::response(
            request, size_, duration_, arguments_, {}, [this] { ++completions_; }, &limiter_);
        // The place is taken when the response is made, not when its body starts, and is counted
        // under the request's address.
        EXPECT_EQ(limiter_.activeCount("192.0.2.1"), 1U);
    }
    // All of this happens on the test's own thread as the response is destroyed, so there is
    // nothing to wait for.
    EXPECT_EQ(completions_, 1);
    EXPECT_EQ(limiter_.activeCount(), 0U);
    EXPECT_EQ(starts(), "");
}

TEST_F(TranscodedStreamTests, ConversionsAreLimitedPerClientAndInAll) {
    // The script writes a tenth of the body and then pauses, so each accepted conversion keeps its
    // place while the test goes on.
    behave(1000, 0, 30);
    // Held by pointer: a growing vector would copy a plain Connection, and destroying the old one
    // would close the descriptor they share.
    std::vector<std::unique_ptr<Connection>> open;
    const auto ask = [&](const char* from) {
        open.push_back(std::make_unique<Connection>(server_->port(), from));
        open.back()->get();
        return open.back()->head();
    };
    for (const char* from : {"127.0.0.1", "127.0.0.1", "127.0.0.1"})
        EXPECT_NE(ask(from).find("200 OK"), std::string::npos);
    // The fourth from one address is refused while five places are still free in all, so this is
    // the limit for each client.
    const auto refused = ask("127.0.0.1");
    EXPECT_NE(refused.find("503 Service Unavailable"), std::string::npos) << refused;
    EXPECT_NE(refused.find("Retry-After: 2\r\n"), std::string::npos) << refused;
    for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"})
        EXPECT_NE(ask(from).find("200 OK"), std::string::npos);
    // This address has no conversion yet, so only the total of eight, made up of three, three and
    // two, can refuse it.
    EXPECT_NE(ask("127.0.0.4").find("503 "), std::string::npos);  // the ninth in all
    // Exactly eight starts: the two refused requests never ran the script. The heads can arrive
    // before the script has noted its start, hence the wait.
    EXPECT_TRUE(eventually([this] {
        const auto lines = starts();
        return std::count(lines.begin(), lines.end(), '\n') == 8;
    }));

    open.front()->close();  // its place comes back once the server sees it gone
    EXPECT_TRUE(eventually([this] { return limiter_.activeCount() == 7; }));
    EXPECT_NE(ask("127.0.0.4").find("200 OK"), std::string::npos);
    // The place that came back was the first client's, which therefore has two left of its three.
    EXPECT_EQ(limiter_.activeCount("127.0.0.1"), 2U);
}

TEST(ConversionLimiterTests, PlacesAreCountedAndGivenBackOnce) {
    // At most two places for each client and three in all.
    ConversionLimiter limiter(2, 3);
    auto first = limiter.tryAcquire("a");
    // A copy shares the same place instead of taking another one.
    auto copy = first;
    auto second = limiter.tryAcquire("a");
    ASSERT_TRUE(first && second);
    // One place is still free in all, so it is the client's own limit that refuses here; for "c"
    // below it is the total.
    EXPECT_FALSE(limiter.tryAcquire("a"));
    auto third = limiter.tryAcquire("b");
    EXPECT_TRUE(third);
    EXPECT_FALSE(limiter.tryAcquire("c"));
    try {
        // Where tryAcquire answers with nothing, acquire throws the error that becomes the 503
        // response.
        limiter.acquire("c");
        ADD_FAILURE() << "a fourth place was given";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.status(), 503U);
        EXPECT_EQ(error.headers().get("Retry-After"), "2");
    }
    first.reset();
    EXPECT_EQ(limiter.activeCount(), 3U);  // the copy still holds it
    copy.reset();
    EXPECT_EQ(limiter.activeCount("a"), 1U);
    EXPECT_TRUE(limiter.tryAcquire("c"));  // a temporary place, given back at once
    EXPECT_EQ(limiter.activeCount(), 2U);
    EXPECT_EQ(limiter.activeCount("c"), 0U);
}

// The check is AddressSanitizer's, which every test build has: giving the place back after the limiter went must
// not touch the limiter's freed state.
TEST(ConversionLimiterTests, APlaceOutlivesItsLimiter) {
    // Declared outside the block so that it is still held when the limiter is destroyed.
    std::optional<ConversionLimiter::Slot> slot;
    {
        ConversionLimiter limiter;
        slot = limiter.acquire("a");
    }
    slot.reset();
}

TEST_F(TranscodedStreamTests, RealFFmpegFillsExactlyTheRange) {
    // Takes the script away again, so the real FFmpeg is started.
    location_.reset();
    size_ = 200'000;
    // Four seconds is less than the ten-second margin, so the start time is 0 although the range
    // begins in the middle.
    duration_ = 4;
    arguments_ = [](double start) {
        return std::vector<std::string>{"-nostdin",
                                        "-v",
                                        "error",
                                        "-ss",
                                        std::to_string(start),
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc=size=64x48:rate=10:duration=4",
                                        "-c:v",
                                        "mpeg2video",
                                        "-f",
                                        "mpegts",
                                        "pipe:1"};
    };
    const auto response = get("bytes=100000-159999");
    EXPECT_EQ(response.status, 206);
    // The length must be exact whether FFmpeg's output was cut or padded. The check is fatal
    // because the next line reads the first byte.
    ASSERT_EQ(response.body.size(), 60'000U);
    // 0x47 is the sync byte that begins each MPEG-TS packet, so the body starts on a packet
    // boundary.
    EXPECT_EQ(response.body[0], '\x47');
    EXPECT_TRUE(completedOnce());
}

}  // namespace
}  // namespace vistagon
