// Seamless slideshow streams behind the real HTTP server: real FFmpeg encoding real photos, and a script standing in
// for an FFmpeg that ignores SIGTERM.
#include "VistagonServer/Conversion/SlideshowStream.h"

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/Http/HttpClient.h"
#include "Platform/Http/HttpRouter.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Conversion/SleepGuard.h"
#include "VistagonServer/Conversion/SlideshowStreams.h"
#include "tests/fakes/RecordingBodyWriter.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/Commands.h"
#include "tests/support/Eventually.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::eventually;

ServedPhoto colourPhoto(const std::string& colour) {
    const auto file = test::ffmpegFixture(
        "slideshow-" + colour + ".jpg", {"-f", "lavfi", "-i", "color=" + colour + ":size=1280x720", "-frames:v", "1"});
    return ServedPhoto{UUID::random(), colour, test::readFile(file)};
}

// The average colour of the last frame of a stretch of MPEG-TS, as 8-bit red, green and blue.
std::array<int, 3> lastFrameColour(const test::TemporaryFolder& folder, std::string_view stream) {
    const auto file = folder.path() / "piece.ts";
    test::writeFile(file, stream);
    const auto decoded = test::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-vf", "scale=1:1",
                                           "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (decoded.standardOutput.size() < 3)
        return {-1, -1, -1};
    const auto last = decoded.standardOutput.substr(decoded.standardOutput.size() - 3);
    return {static_cast<unsigned char>(last[0]), static_cast<unsigned char>(last[1]),
            static_cast<unsigned char>(last[2])};
}

class SlideshowStreamTest : public testing::Test {
protected:
    SlideshowStreamTest() : guard_([this](bool held) { held_ = held; }) {
        auto router = std::make_shared<HttpRouter>();
        router->get("/slideshow", [this](HttpRequest& request) -> asio::awaitable<HttpResponse> {
            co_return stream_->response(request, guard_);
        });
        server_ = std::make_unique<test::LoopbackHttpServer>(router, HttpServerConfiguration{}, 2);
    }

    /// Reads the body, handing each chunk to `onChunk` until it answers false.
    HttpClientResponse get(std::function<bool(std::string_view)> onChunk) {
        auto request = HttpClientRequest::get(server_->url("/slideshow"));
        request.timeout = std::chrono::seconds(60);
        request.onBody = std::move(onChunk);
        return test::sendHttp(std::move(request));
    }

    test::TemporaryFolder folder_;
    std::atomic<bool> held_{false};
    SleepGuard guard_;
    std::shared_ptr<SlideshowStream> stream_;
    std::unique_ptr<test::LoopbackHttpServer> server_;
};

TEST(SlideshowStreamArguments, TheEncoderLineIsFixed) {
    const auto arguments = SlideshowStream::encoderArguments();
    EXPECT_EQ(arguments.size(), 53u);
    const std::string expected =
        "-nostdin -hide_banner -loglevel error -probesize 32 -analyzeduration 0 -f image2pipe -framerate 5 -i pipe:0 "
        "-f lavfi -i anullsrc=r=48000:cl=stereo -map 0:v -map 1:a -c:a ac3 -b:a 192k -vf fps=25,format=yuv420p "
        "-c:v libx264 -preset veryfast -tune zerolatency -profile:v main -level 3.1 -g 25 -b:v 2000k -maxrate 2000k "
        "-bufsize 2000k -f mpegts -muxrate 3000k -muxdelay 0 pipe:1";
    std::string line;
    for (const auto& argument : arguments)
        line += (line.empty() ? "" : " ") + argument;
    EXPECT_EQ(line, expected);
}

TEST(SlideshowStreamArguments, WithoutFFmpegThereIsNoSeamlessSlideshow) {
    test::TemporaryFolder folder;
    const FFmpeg::ScopedLocation missing(folder.path() / "no-ffmpeg");
    try {
        SlideshowStream stream(ServedPhoto{UUID::random(), "Photo", "jpeg"});
        ADD_FAILURE();
    } catch (const SlideshowError& error) {
        EXPECT_STREQ(error.what(),
                     "Seamless slideshow needs FFmpeg. Vistagon\u2019s copy of FFmpeg is missing. Reinstall Vistagon.");
    }
}

TEST_F(SlideshowStreamTest, HeadAnswersTheHeadersAndStartsNothing) {
    stream_ = std::make_shared<SlideshowStream>(colourPhoto("red"));
    const auto head = test::sendHttp(HttpClientRequest::head(server_->url("/slideshow")));
    EXPECT_EQ(head.status, 200);
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& [name, value] : head.headers)
        if (name != "Date" && name != "Server" && name != "Transfer-Encoding" && name != "Content-Length"
            && name != "Connection")
            fields.emplace_back(name, value);
    // The server writes Connection itself, last.
    EXPECT_EQ(head.headers.get("Connection"), "close");
    EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                          {"Content-Type", "video/mpeg"},
                          {"Cache-Control", "no-store"},
                          {"transferMode.dlna.org", "Streaming"},
                          {"contentFeatures.dlna.org", "DLNA.ORG_OP=00;DLNA.ORG_CI=0"},
                      }));
    EXPECT_EQ(stream_->encoderCount(), 0u);
    EXPECT_FALSE(held_);
}

TEST_F(SlideshowStreamTest, ShowChangesThePictureOfTheRunningStream) {
    stream_ = std::make_shared<SlideshowStream>(colourPhoto("red"));
    std::string received;
    // The stream is read as it comes: the photos go in five times a second, whatever the TV reads. The blue photo
    // is shown once the red one is well under way, and ten seconds of stream are read after it. The multiplexer
    // sends a constant 3,000 kbit/s, so that is counted in bytes: a loaded machine encodes slower than real time,
    // and a reader that paused to look would be cut off as a stalled TV.
    constexpr std::size_t tenSecondsOfStream = 3'000'000 / 8 * 10;
    std::size_t shownAt = 0;
    const auto response = get([&](std::string_view chunk) {
        received += chunk;
        if (shownAt == 0 && received.size() > 400'000) {
            EXPECT_TRUE(held_);
            EXPECT_EQ(stream_->encoderCount(), 1u);
            stream_->show(colourPhoto("blue"));
            shownAt = received.size();
        }
        return shownAt == 0 || received.size() < shownAt + tenSecondsOfStream;
    });
    EXPECT_EQ(response.status, 200);
    const auto before = lastFrameColour(folder_, std::string_view(received).substr(0, shownAt));
    const auto after = lastFrameColour(folder_, received);
    EXPECT_GT(before[0], 200);
    EXPECT_LT(before[2], 60);
    EXPECT_LT(after[0], 60);
    EXPECT_GT(after[2], 200);
    // The client left: its encoder is stopped and forgotten.
    EXPECT_TRUE(eventually([&] { return stream_->encoderCount() == 0 && !held_; }));
}

TEST_F(SlideshowStreamTest, ClosingEndsEveryEncoderEvenOneThatIgnoresSIGTERM) {
    // Ignores SIGTERM (noting it) and writes zero bytes until it is killed.
    const auto script = folder_.path() / "ffmpeg";
    test::writeFile(script, "#!/bin/sh\nfolder=$(dirname \"$0\")\n"
                            "trap 'echo TERM >> \"$folder/terminated\"' TERM\n"
                            "while :; do head -c 4096 /dev/zero; sleep 0.05 & wait $!; done\n");
    ::chmod(script.c_str(), 0755);
    const FFmpeg::ScopedLocation location(script);
    stream_ = std::make_shared<SlideshowStream>(ServedPhoto{UUID::random(), "Photo", "not really a JPEG"});

    std::atomic<bool> reading = false;
    auto first = std::async(std::launch::async, [&] {
        return get([&](std::string_view) {
            reading = true;
            return true;
        });
    });
    ASSERT_TRUE(eventually([&] { return reading.load() && stream_->encoderCount() == 1; }));
    stream_->close();
    // SIGTERM is ignored; SIGKILL two seconds later ends FFmpeg, and with its output the response.
    EXPECT_EQ(first.get().status, 200);
    EXPECT_NE(test::readFile(folder_.path() / "terminated").find("TERM"), std::string::npos);
    EXPECT_EQ(stream_->encoderCount(), 0u);
    EXPECT_TRUE(eventually([&] { return !held_.load(); }));
    try {
        stream_->show(ServedPhoto{UUID::random(), "Next", "jpeg"});
        ADD_FAILURE();
    } catch (const SlideshowError& error) {
        EXPECT_STREQ(error.what(), "The slideshow has stopped.");
    }

    // A GET that comes after closing fails before any video and leaves no encoder behind.
    std::size_t bytes = 0;
    EXPECT_THROW(get([&](std::string_view chunk) {
                     bytes += chunk.size();
                     return true;
                 }),
                 HttpClientError);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(stream_->encoderCount(), 0u);
}

// Notes when it runs, and its SIGTERM, with which it ends; never reads its input, and writes `output` every 0.05 s
// meanwhile.
void quietFFmpeg(const fs::path& script, std::string_view output) {
    test::writeFile(script, "#!/bin/sh\nfolder=$(dirname \"$0\")\n"
                            "trap 'echo TERM >> \"$folder/terminated\"; exit 143' TERM\n"
                            "echo >> \"$folder/running\"\n"
                            "while :; do "
                                + std::string(output) + "; sleep 0.05 & wait $!; done\n");
    ::chmod(script.c_str(), 0755);
}

TEST_F(SlideshowStreamTest, AnEncoderWhoseFramesAreNotTakenForTwoSecondsEndsItsResponse) {
    // FFmpeg takes no frame, as when a TV stops reading and FFmpeg's output and then its input fill up; one frame
    // is more than a pipe holds.
    quietFFmpeg(folder_.path() / "ffmpeg", ":");
    const FFmpeg::ScopedLocation location(folder_.path() / "ffmpeg");
    stream_ = std::make_shared<SlideshowStream>(ServedPhoto{UUID::random(), "Photo", std::string(1 << 20, 'x')});
    std::size_t bytes = 0;
    const auto response = get([&bytes](std::string_view chunk) {
        bytes += chunk.size();
        return true;
    });
    // The frame's send times out, the encoder ends FFmpeg, and FFmpeg's end ends the response.
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(bytes, 0u);
    EXPECT_NE(test::readFile(folder_.path() / "terminated").find("TERM"), std::string::npos);
    EXPECT_EQ(stream_->encoderCount(), 0u);
    EXPECT_TRUE(eventually([&] { return !held_.load(); }));
    // Only that connection's encoder went: the stream still shows photos.
    EXPECT_FALSE(stream_->isClosed());
}

// A loop destroyed with work still in it destroys each coroutine frame at its suspension point, as the end of a
// server does. Here the body's frame is all that is left of the response and the stream by then.
TEST_F(SlideshowStreamTest, ABodyDestroyedWhileItWaitsGivesItsEncoderAndCountBack) {
    // Writes nothing, so the body waits for FFmpeg's output.
    quietFFmpeg(folder_.path() / "ffmpeg", ":");
    const FFmpeg::ScopedLocation location(folder_.path() / "ffmpeg");
    stream_ = std::make_shared<SlideshowStream>(ServedPhoto{UUID::random(), "Photo", "jpeg"});
    auto request = HttpRequest::make("GET", "/slideshow");
    request.remoteAddress = "192.0.2.5";
    std::optional<HttpResponse> response = stream_->response(request, guard_);
    test::RecordingBodyWriter body;
    std::optional<asio::io_context> context(std::in_place);
    asio::co_spawn(*context, std::get<HttpProducedBody>(response->body).producer(body), asio::detached);
    ASSERT_TRUE(test::runUntil(
        *context, [&] { return held_ && stream_->encoderCount() == 1 && fs::exists(folder_.path() / "running"); }));
    const std::weak_ptr<SlideshowStream> weak = stream_;
    response.reset();
    stream_.reset();

    context.reset();
    EXPECT_FALSE(held_);
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(
        eventually([&] { return test::readFile(folder_.path() / "terminated").find("TERM") != std::string::npos; }));
}

TEST(SlideshowStreamsRegistry, StreamsAreFoundByIDAndClosedWithTheServer) {
    SlideshowStreams streams;
    auto first = std::make_shared<SlideshowStream>(ServedPhoto{UUID::random(), "A", "a"});
    auto second = std::make_shared<SlideshowStream>(ServedPhoto{UUID::random(), "B", "b"});
    streams.replace("http://10.0.0.2:1400/control", first);
    streams.replace("http://10.0.0.3:1400/control", second);
    EXPECT_EQ(streams.stream(second->id()), second);
    EXPECT_EQ(first->title(), "A");
    streams.closeAll();
    EXPECT_EQ(streams.stream(first->id()), nullptr);
    EXPECT_TRUE(first->isClosed() && second->isClosed());
    EXPECT_EQ(first->currentFrame(), "");
}

}  // namespace
}  // namespace vistagon
