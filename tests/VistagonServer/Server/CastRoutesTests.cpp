// The Cast HLS routes behind the real HTTP server, asked by curl and read by FFmpeg's own HLS client.
#include "VistagonServer/Server/CastRoutes.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/ThreadPool.h"
#include "VistagonServer/Conversion/CastStreams.h"
#include "VistagonServer/Conversion/ConversionLimiter.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Server/TrackServing.h"
#include "tests/VistagonServer/Conversion/CastFixtures.h"
#include "tests/support/Commands.h"
#include "tests/support/Eventually.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/StalledHttpClient.h"
#include "tests/support/TestSupport.h"

namespace vistagon::server {
namespace {

namespace fs = std::filesystem;

struct Answer {
    std::string status;
    std::vector<std::string> headers;  // "name: value", in the order sent
    std::string body;
};

// Identifiers: 1 an H.264 Matroska file cut at its keyframes, with a sibling SRT and a stored delay of 2.5 s;
// 2 a file no duration can be found for; 3 an MP4 of 14.2 s, encoded in 6 s segments, without subtitles; 4 a 6 s
// lossless Matroska file, one copied segment far larger than any socket buffer; 5 an MP4 of 100 s in 17 encoded
// segments. The conversions are capped as the media server caps them.
class CastRoutesTest : public testing::Test {
protected:
    CastRoutesTest() {
        const auto film = folder / "Film.mkv";
        fs::copy_file(test::castKeyframedClip(), film);
        test::writeFile(folder / "Film.srt", "1\r\n00:00:01,000 --> 00:00:02,000\r\nYes, sir\r\n");
        const auto broken = folder / "Broken.mp4";
        test::writeFile(broken, "not a video");
        const auto shortFilm = folder / "Short.mp4";
        fs::copy_file(test::ffmpegFixture("cast-14.2.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-t",
                                                            "14.2", "-c:v", "libx264", "-pix_fmt", "yuv420p"}),
                      shortFilm);
        const auto big = folder / "Big.mkv";
        fs::copy_file(test::ffmpegFixture("cast-big.mkv", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t",
                                                           "6", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0",
                                                           "-g", "50", "-pix_fmt", "yuv420p"}),
                      big);
        TrackChoice delayed;
        delayed.subtitleDelay = 2.5;
        choices.save(delayed, TrackScope::file, film);

        std::vector<Movie> movies;
        std::vector<std::string> paths;
        const auto longFilm = folder / "Long.mp4";
        fs::copy_file(test::ffmpegFixture("cast-100.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=5", "-t",
                                                           "100", "-c:v", "libx264", "-pix_fmt", "yuv420p"}),
                      longFilm);
        for (const auto& file : {film, broken, shortFilm, big, longFilm}) {
            movies.push_back(Movie::make(file).value());
            paths.push_back(file.string());
        }
        auto pool = std::make_shared<ThreadPool>(2);
        const auto context = std::make_shared<VideoRouteContext>(
            VideoRouteContext{ServedVideos(std::move(movies), std::move(paths), "http://192.0.2.7:8200", nullptr,
                                           std::make_shared<VideoStreams>()),
                              serving,
                              pool,
                              limiter,
                              {}});
        auto router = std::make_shared<HttpRouter>();
        registerMediaServerRoutes(*router, castRouteHandlers(context, std::make_shared<CastStreams>(pool)));
        server = std::make_unique<test::LoopbackHttpServer>(std::move(router), HttpServerConfiguration{}, 2);
    }

    Answer ask(const std::string& path, const std::string& method = "GET") {
        const auto result = test::runCommand({"curl", "-sS", "-i", "--max-time", "60", "-X", method, "-H",
                                              "Origin: https://cast.example", server->url(path)});
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        Answer answer;
        const auto& output = result.standardOutput;
        const auto end = output.find("\r\n\r\n");
        if (end == std::string::npos)
            return answer;
        answer.body = output.substr(end + 4);
        std::size_t at = output.find("\r\n");
        answer.status = output.substr(0, at);
        while (at < end) {
            const auto next = output.find("\r\n", at + 2);
            answer.headers.push_back(output.substr(at + 2, next - at - 2));
            at = next;
        }
        return answer;
    }

    // The headers the Cast routes set themselves, in the order sent.
    static std::vector<std::string> castHeaders(const Answer& answer) {
        std::vector<std::string> named;
        for (const auto& header : answer.headers)
            if (header.starts_with("Content-Type") || header.starts_with("Access-Control")
                || header.starts_with("Cache-Control"))
                named.push_back(header);
        return named;
    }

    test::TemporaryFolder folder;
    TrackChoices choices{folder / "TrackChoices.json"};
    TrackServing serving{choices};
    std::shared_ptr<ConversionLimiter> limiter = std::make_shared<ConversionLimiter>();
    std::unique_ptr<test::LoopbackHttpServer> server;
};

TEST_F(CastRoutesTest, PlaylistOfAnEncodedVideo) {
    const auto answer = ask("/cast/3/index.m3u8");
    EXPECT_EQ(answer.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(answer.body, "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:0\n"
                           "#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-INDEPENDENT-SEGMENTS\n"
                           "#EXTINF:6.000,\n0.ts\n#EXTINF:6.000,\n1.ts\n#EXTINF:2.200,\n2.ts\n#EXT-X-ENDLIST\n");
    EXPECT_EQ(castHeaders(answer),
              (std::vector<std::string>{"Content-Type: application/vnd.apple.mpegurl", "Access-Control-Allow-Origin: *",
                                        "Cache-Control: no-store"}));
}

TEST_F(CastRoutesTest, AnHLSClientGetsTheWholeVideoFromCopiedSegments) {
    const auto playlist = ask("/cast/1/index.m3u8").body;
    // Cut at the keyframes every 6 s (the encoder starts the video 21 ms in): four copied segments.
    EXPECT_NE(playlist.find("#EXT-X-TARGETDURATION:7\n"), std::string::npos) << playlist;
    EXPECT_NE(playlist.find("#EXTINF:6.000,\n2.ts\n#EXTINF:3.000,\n3.ts\n#EXT-X-ENDLIST\n"), std::string::npos)
        << playlist;

    // FFmpeg's HLS reader fetches every segment in turn; together they make the whole 21 s.
    const auto output = folder / "whole.ts";
    const auto copy = test::runCommand(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", server->url("/cast/1/index.m3u8"), "-c", "copy", output.string()});
    ASSERT_EQ(copy.exitStatus, 0) << copy.standardError;
    const auto probe = test::runCommand(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,duration", "-of", "csv=p=0", output.string()});
    ASSERT_EQ(probe.exitStatus, 0) << probe.standardError;
    // The file's first audio stream rides along, though no audio track was chosen.
    const auto lines = probe.standardOutput;
    EXPECT_NE(lines.find("h264,"), std::string::npos) << lines;
    EXPECT_NE(lines.find("aac,"), std::string::npos) << lines;
    const auto video = lines.find("h264,");
    EXPECT_NEAR(std::stod(lines.substr(video + 5)), 21, 0.2) << lines;

    const auto segment = ask("/cast/1/3.ts");
    EXPECT_EQ(segment.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(castHeaders(segment),
              (std::vector<std::string>{"Content-Type: video/mp2t", "Access-Control-Allow-Origin: *",
                                        "Cache-Control: no-store"}));
    EXPECT_FALSE(segment.body.empty());
    EXPECT_EQ(static_cast<unsigned char>(segment.body.front()), 0x47);
}

TEST_F(CastRoutesTest, WhatNamesNoSegmentOrNoVideoIsNotFound) {
    for (const auto* path : {"/cast/1/.ts", "/cast/1/x.ts", "/cast/1/-1.ts", "/cast/1/3.mp4", "/cast/1/4.ts",
                             "/cast/1/0.ts.ts", "/cast/9/0.ts", "/cast/abc/0.ts", "/cast/9/index.m3u8",
                             "/cast/-1/index.m3u8", "/cast/9/subtitles.vtt", "/cast/3/subtitles.vtt"})
        EXPECT_EQ(ask(path).status, "HTTP/1.1 404 Not Found") << path;
}

TEST_F(CastRoutesTest, AVideoWithoutADurationHasNoPlaylist) {
    EXPECT_EQ(ask("/cast/2/index.m3u8").status, "HTTP/1.1 422 Unprocessable Entity");
    // The segment route passes the failure on; the server's error handling answers it.
    EXPECT_EQ(ask("/cast/2/0.ts").status, "HTTP/1.1 500 Internal Server Error");
}

TEST_F(CastRoutesTest, SubtitlesAsWebVTTShiftedByTheStoredDelay) {
    const auto answer = ask("/cast/1/subtitles.vtt");
    EXPECT_EQ(answer.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(answer.body, "WEBVTT\n\n1\n00:00:03.500 --> 00:00:04.500\nYes, sir\n");
    EXPECT_EQ(castHeaders(answer),
              (std::vector<std::string>{"Content-Type: text/vtt; charset=utf-8", "Access-Control-Allow-Origin: *",
                                        "Cache-Control: no-store"}));
}

TEST_F(CastRoutesTest, AReceiverThatStopsReadingLosesTheConnection) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    // A small window, so the server's writes wait on us once its own buffer is full.
    const int window = 4096;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /cast/4/0.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(socket, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));

    // The server gives up on us: its end of the connection is closing while we have read nothing.
    const auto port = std::to_string(server->port());
    EXPECT_TRUE(test::eventually(
        [&port] {
            const auto sockets = test::runCommand({"ss", "-Htn", "state", "fin-wait-1", "( sport = :" + port + " )"});
            return !sockets.standardOutput.empty();
        },
        std::chrono::seconds(120)));

    std::string answer;
    char buffer[65536];
    for (ssize_t read; (read = ::recv(socket, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(read));
    ::close(socket);
    const auto lengthAt = answer.find("Content-Length: ");
    ASSERT_NE(lengthAt, std::string::npos) << answer.substr(0, 300);
    const auto declared = std::stoull(answer.substr(lengthAt + 16));
    const auto body = answer.size() - answer.find("\r\n\r\n") - 4;
    EXPECT_GT(declared, 16'000'000U);
    EXPECT_LT(body, declared);
}

// Stands in for FFmpeg: notes how many runs are going at its start, waits for "go" and writes a segment.
constexpr std::string_view gatedFFmpeg = R"(#!/bin/sh
folder=$(dirname "$0")
for argument in "$@"; do output=$argument; done
touch "$folder/running.$$"
ls "$folder" | grep -c '^running\.' >> "$folder/starts"
while [ -d "$folder" ] && [ ! -e "$folder/go" ]; do sleep 0.05; done
printf 'segment' > "${output#file:}"
rm "$folder/running.$$"
)";

TEST_F(CastRoutesTest, SegmentRunsHoldTheClientsPlacesReadAheadIncluded) {
    // The plan is made first, so that only the segment runs take places.
    ASSERT_EQ(ask("/cast/5/index.m3u8").status, "HTTP/1.1 200 OK");
    const test::TemporaryFolder gate;
    test::writeFile(gate / "ffmpeg", gatedFFmpeg);
    fs::permissions(gate / "ffmpeg", fs::perms::owner_all);
    const FFmpeg::ScopedLocation location(gate / "ffmpeg");
    // How many runs were going as each started.
    const auto runs = [&gate] {
        std::vector<int> going;
        std::istringstream text(test::readFile(gate / "starts"));
        for (int count = 0; text >> count;)
            going.push_back(count);
        return going;
    };

    std::vector<std::unique_ptr<test::StalledHttpClient>> clients;
    for (int index = 0; index < 16; ++index)
        clients.push_back(std::make_unique<test::StalledHttpClient>(server->port(), "GET",
                                                                    "/cast/5/" + std::to_string(index) + ".ts"));
    // Thirteen are refused at once and start nothing; three wait for their runs.
    const auto answered = [&clients] {
        return std::count_if(clients.begin(), clients.end(), [](const auto& client) { return client->answered(); });
    };
    ASSERT_TRUE(test::eventually([&] { return answered() == 13 && runs().size() == 3; }));
    std::vector<test::StalledHttpClient*> waiting;
    for (const auto& client : clients) {
        if (!client->answered()) {
            waiting.push_back(client.get());
            continue;
        }
        const auto head = client->head();
        EXPECT_EQ(test::StalledHttpClient::status(head), "503") << head;
        EXPECT_NE(head.find("\r\nRetry-After: 2\r\n"), std::string::npos) << head;
    }
    EXPECT_EQ(runs().size(), 3U);

    test::writeFile(gate / "go", "");
    for (auto* client : waiting)
        EXPECT_EQ(test::StalledHttpClient::status(client->head()), "200");
    // Each served segment reads the next one ahead, on a place of its own; never more than three run at once.
    EXPECT_TRUE(test::eventually([&] { return runs().size() > 3 && limiter->activeCount() == 0; }));
    for (const int going : runs())
        EXPECT_LE(going, 3);
}

TEST_F(CastRoutesTest, PreflightForAnyPathBelowCast) {
    for (const auto* path : {"/cast/5/index.m3u8", "/cast/anything", "/cast/1/0.ts"}) {
        const auto answer = ask(path, "OPTIONS");
        EXPECT_EQ(answer.status, "HTTP/1.1 204 No Content") << path;
        EXPECT_EQ(answer.body, "") << path;
        EXPECT_EQ(castHeaders(answer), (std::vector<std::string>{"Access-Control-Allow-Origin: *",
                                                                 "Access-Control-Allow-Methods: GET, HEAD, OPTIONS",
                                                                 "Access-Control-Allow-Headers: *"}))
            << path;
    }
}

}  // namespace
}  // namespace vistagon::server
