/*
 * Runs ListeningDownload against a local HTTP server and checks which bytes it hands on, how it
 * reports its end, and how cancelling and pacing affect it. The download works in the background
 * while the test polls finished() or the size received, so Received guards its data with a lock.
 * The reason for an end is read from the captured log. Each test declares Received before the
 * download, so the download is destroyed first and its callback never outlives its target.
 */
#include "RemoteProtocol/ListeningDownload.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Log.h"
#include "tests/support/Eventually.h"
#include "tests/support/ListeningSoundServer.h"

namespace vistagon::remote {
namespace {

using vistagon::test::eventually;
using vistagon::test::ListeningSoundServer;
using Behaviour = ListeningSoundServer::Behaviour;

// Collects what a download hands on, as the output would.
struct Received {
    std::mutex lock;
    std::string bytes;
    // The size of each hand-over, kept because `bytes` alone no longer shows where one piece
    // ended.
    std::vector<std::size_t> pieces;

    // The callback holds a plain `this`, so the object must stay in place and outlive the
    // download.
    ListeningDownload::Receive receiver() {
        return [this](std::string_view frames) {
            const std::scoped_lock held(lock);
            bytes.append(frames);
            pieces.push_back(frames.size());
        };
    }
    std::size_t size() {
        const std::scoped_lock held(lock);
        return bytes.size();
    }
};

// Returns all matching lines, so comparing with a one-element vector also proves that the end was
// logged just once.
std::vector<std::string> endLines(const logging::LogCapture& capture) {
    std::vector<std::string> lines;
    for (const auto& record : capture.records("Listening"))
        if (record.message.starts_with("The sound's download ended"))
            lines.push_back(record.message);
    return lines;
}

TEST(ListeningDownloadTests, HandsOnWholeFramesAndKeepsTheRemainder) {
    logging::LogCapture capture;
    ListeningSoundServer server;
    // Writes of 9 999 bytes, and three stray bytes after the last whole frame.
    server.setBehaviour(Behaviour{.seconds = 0.5, .trailingBytes = 3});
    // A frame is 4 bytes, so a write of 9 999 bytes ends inside one: 2 499 whole frames and 3
    // bytes over. Those must wait for the next bytes, while the 3 at the very end never become a
    // frame.
    Received received;
    ListeningDownload download(HttpClientRequest::get(server.url("/listen?from=2.000")), std::nullopt,
                               received.receiver());
    ASSERT_TRUE(eventually([&] { return download.finished(); }));

    // Held while the fields are read directly; calling size() here would lock the same mutex
    // twice.
    const std::lock_guard held(received.lock);
    // At 48 000 frames a second, `from=2.000` starts at frame 96 000 and 0.5 s makes 24 000
    // frames.
    EXPECT_EQ(received.bytes, vistagon::test::rampSound(96000, 24000));
    for (const auto piece : received.pieces)
        EXPECT_EQ(piece % 4, 0u);
    EXPECT_GT(received.pieces.size(), 1u);
    EXPECT_EQ(endLines(capture), std::vector<std::string>{"The sound's download ended: the end of the sound"});
}

TEST(ListeningDownloadTests, AnAnswerOutsideSuccessIsAFailedStream) {
    for (const unsigned status : {404u, 500u}) {
        // A new capture for each status, so the line of the first round can't count in the second.
        logging::LogCapture capture;
        ListeningSoundServer server;
        server.setBehaviour(Behaviour{.status = status});
        Received received;
        ListeningDownload download(HttpClientRequest::get(server.url("/listen?from=0.000")), std::nullopt,
                                   received.receiver());
        ASSERT_TRUE(eventually([&] { return download.finished(); })) << status;
        // The error page is not sound.
        EXPECT_EQ(received.size(), 0u) << status;
        EXPECT_EQ(endLines(capture),
                  std::vector<std::string>{"The sound's download ended: HTTP " + std::to_string(status)});
    }
}

TEST(ListeningDownloadTests, AnUnreachableServerEndsTheDownload) {
    logging::LogCapture capture;
    std::uint16_t closedPort = 0;
    {
        ListeningSoundServer server;  // a port that was just free again
        closedPort = static_cast<std::uint16_t>(std::stoi(server.url("").substr(17)));
    }
    Received received;
    ListeningDownload download(HttpClientRequest::get("http://127.0.0.1:" + std::to_string(closedPort) + "/listen"),
                               std::nullopt, received.receiver());
    ASSERT_TRUE(eventually([&] { return download.finished(); }));
    ASSERT_EQ(endLines(capture).size(), 1u);
    // The wording of a connection error is left open; it just must not pass for a normal end.
    EXPECT_NE(endLines(capture)[0], "The sound's download ended: the end of the sound");
}

TEST(ListeningDownloadTests, NothingIsHandedOnOrReportedAfterCancel) {
    logging::LogCapture capture;
    ListeningSoundServer server;
    Received received;
    ListeningDownload download(HttpClientRequest::get(server.url("/listen")), std::nullopt, received.receiver());
    // Waits for plenty of sound so that the cancel hits a stream in full flow.
    ASSERT_TRUE(eventually([&] { return received.size() > 100000; }));
    download.cancel();
    const auto atCancel = received.size();
    // Whatever was still on its way when the download was cancelled never arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(received.size(), atCancel);
    // Cancelling is not an end of the stream, so finished() stays false and no end is logged.
    EXPECT_FALSE(download.finished());
    EXPECT_TRUE(endLines(capture).empty());
}

TEST(ListeningDownloadTests, PacingStopsAndResumesReadingWithHysteresis) {
    ListeningSoundServer server;
    Received received;
    ListeningDownload download(HttpClientRequest::get(server.url("/listen")), std::nullopt, received.receiver());
    struct Step {
        double buffered;
        bool suspended;
    };
    // The order matters, since each result depends on the state before it. A buffer of 4 s keeps a
    // suspended download suspended after 6.5, but keeps a running one running after 2.5.
    for (const auto& [buffered, suspended] :
         {Step{5, false}, Step{6.5, true}, Step{4, true}, Step{6.1, true}, Step{2.5, false}, Step{4, false}}) {
        download.pace(buffered);
        EXPECT_EQ(download.suspended(), suspended) << buffered;
    }

    // Suspended, the stream stops flowing: the socket's buffers fill and the server waits.
    ASSERT_TRUE(eventually([&] { return received.size() > 0; }));
    download.pace(7);
    std::size_t before = 0;
    // Differs from `before` so that the loop runs at least once. Bytes already under way may still
    // arrive after the pause, so the test waits for two equal sizes 100 ms apart, for about 5 s at
    // most.
    std::size_t after = 1;
    for (int attempt = 0; attempt < 50 && before != after; ++attempt) {
        before = received.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = received.size();
    }
    EXPECT_EQ(before, after);
    download.pace(1);
    EXPECT_TRUE(eventually([&] { return received.size() > after; }));
}

}  // namespace
}  // namespace vistagon::remote
