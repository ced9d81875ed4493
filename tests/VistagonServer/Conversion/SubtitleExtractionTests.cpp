/*
 * Checks how an embedded subtitle track is turned into SRT text by FFmpeg, and the sentences a
 * user sees when that fails. The extraction gets its FFmpeg as a function, so most failures are
 * played by a fake that answers with a chosen exit code and output, while one test runs the real
 * program on a video made for it. The coroutines run on a local io_context until they finish. The
 * file stamp, which tells one state of a video from another, is tested on real files.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/Clock.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Conversion/SubtitleExtraction.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using vistagon::ChildProcessResult;
using vistagon::Clock;
using vistagon::FFmpegRun;
using vistagon::MediaTrack;
using vistagon::SubtitleError;
using vistagon::SubtitleExtraction;
namespace asio = boost::asio;
namespace test = vistagon::test;

namespace {

MediaTrack subtitleTrack(std::int64_t ordinal) {
    MediaTrack track;
    // The number differs from the ordinal on purpose of the checks below: ordinal 1 has number 4,
    // and the arguments must say 0:s:1.
    track.number = 3 + ordinal;
    track.kind = MediaTrack::Kind::subtitle;
    track.codec = "S_TEXT/UTF8";
    track.language = "eng";
    track.ordinal = ordinal;
    return track;
}

// A runner that answers after a short pause, counting its runs; `exitCodes` gives the exit code of each run.
struct FakeFFmpeg {
    int runs = 0;
    // Runs beyond the end of this list exit with 0, so an empty list means that every run
    // succeeds.
    std::vector<int> exitCodes;
    std::string output = "1\n00:00:01,000 --> 00:00:02,000\nHi\n";

    FFmpegRun run() {
        // The closure keeps a pointer to this fake, and the coroutine reads it again after the
        // pause, so both the fake and the returned function must live until the run is over.
        return [this](std::vector<std::string>, Clock::Duration) -> asio::awaitable<std::optional<ChildProcessResult>> {
            // The code is picked and the run counted before the pause, so a second run started
            // meanwhile would take the next code and not the same one.
            const int exitCode = runs < static_cast<int>(exitCodes.size()) ? exitCodes[runs] : 0;
            ++runs;
            asio::steady_timer pause(co_await asio::this_coro::executor, 20ms);
            co_await pause.async_wait(asio::use_awaitable);
            ChildProcessResult result;
            result.status.exitCode = exitCode;
            result.output = output;
            co_return result;
        };
    }
};

// Gives the message of the SubtitleError that an extraction throws. Without an error it returns a
// text that matches none of the expected sentences, so a wrongly successful extraction fails the
// comparison.
std::string errorSentence(const FFmpegRun& run, const MediaTrack& track) {
    asio::io_context context;
    try {
        test::runAwaitable(context, SubtitleExtraction::extractSubtitles(run, "/videos/Movie.mkv", track));
    } catch (const SubtitleError& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

TEST(SubtitleExtraction, ArgumentsAndTimeout) {
    // Only local files, the demuxer pinned, and a name that no option or other protocol can take.
    const std::vector<std::string> expected = {"-nostdin",
                                               "-v",
                                               "error",
                                               "-protocol_whitelist",
                                               "file,pipe",
                                               "-f",
                                               "matroska",
                                               "-i",
                                               "file:/v/-Movie.mkv",
                                               "-map",
                                               "0:s:1",
                                               "-c:s",
                                               "srt",
                                               "-f",
                                               "srt",
                                               "pipe:1"};
    EXPECT_EQ(SubtitleExtraction::arguments("/v/-Movie.mkv", subtitleTrack(1)), expected);
    // For an extension other than .mkv no input format is named, so FFmpeg detects it; the rest of
    // the line stays the same.
    const std::vector<std::string> unknown = {"-nostdin",
                                              "-v",
                                              "error",
                                              "-protocol_whitelist",
                                              "file,pipe",
                                              "-i",
                                              "file:/v/Movie.avi",
                                              "-map",
                                              "0:s:0",
                                              "-c:s",
                                              "srt",
                                              "-f",
                                              "srt",
                                              "pipe:1"};
    EXPECT_EQ(SubtitleExtraction::arguments("/v/Movie.avi", subtitleTrack(0)), unknown);
    // The values fit one second for every 50 MB with a floor of ten minutes: 20 GB would need only
    // 400 s and gets 600 s, while 100 GB gets 2,000 s.
    EXPECT_EQ(SubtitleExtraction::timeout(0), Clock::Duration(10min));
    EXPECT_EQ(SubtitleExtraction::timeout(20'000'000'000), Clock::Duration(10min));
    EXPECT_EQ(SubtitleExtraction::timeout(100'000'000'000), Clock::Duration(2000s));
}

TEST(SubtitleExtraction, ErrorSentences) {
    // An empty optional from the runner means that there was no FFmpeg to run, which is told apart
    // from a run that failed.
    const FFmpegRun missing = [](std::vector<std::string>,
                                 Clock::Duration) -> asio::awaitable<std::optional<ChildProcessResult>> {
        co_return std::nullopt;
    };
    EXPECT_EQ(errorSentence(missing, subtitleTrack(0)),
              "Embedded subtitles need FFmpeg. Vistagon\u2019s copy of FFmpeg is missing. Reinstall Vistagon.");

    FakeFFmpeg silent;
    // Exit code 0 with no output still counts as a failure, since an empty subtitle file would
    // help nobody.
    silent.output.clear();
    const auto track = subtitleTrack(0);
    EXPECT_EQ(track.label(), "Eng \u00B7 SRT");
    EXPECT_EQ(errorSentence(silent.run(), track),
              "Vistagon could not read the Eng \u00B7 SRT subtitles from this video.");
    FakeFFmpeg failing;
    // This fake still writes its usual subtitle, so the exit code alone must make the extraction
    // fail.
    failing.exitCodes = {1};
    EXPECT_EQ(errorSentence(failing.run(), track),
              "Vistagon could not read the Eng \u00B7 SRT subtitles from this video.");

    test::TemporaryFolder folder;
    // The real runner, pointed at a path where no file exists, has to end in the same sentence as
    // the empty optional above.
    EXPECT_EQ(errorSentence(vistagon::executableFFmpegRun(vistagon::SystemClock::shared(), folder / "ffmpeg"), track),
              "Embedded subtitles need FFmpeg. Vistagon\u2019s copy of FFmpeg is missing. Reinstall Vistagon.");
}

TEST(SubtitleExtraction, ExtractsTheSecondTrackWithRealFFmpeg) {
    // A missing FFmpeg fails the test instead of skipping it, so a broken setup cannot pass
    // unnoticed.
    if (!vistagon::FFmpeg::executable())
        FAIL() << "no Helpers/ffmpeg";
    test::TemporaryFolder folder;
    test::writeFile(folder / "first.srt", "1\n00:00:00,000 --> 00:00:01,000\nFirst track\n");
    test::writeFile(folder / "second.srt", "1\n00:00:00,000 --> 00:00:01,000\nSecond track\n");
    // The maps put the picture first, then both subtitle files in order, so second.srt becomes
    // 0:s:1. The file has only three streams, so the helper's track number 4 could not have picked
    // it.
    const auto video = test::ffmpegFixture("two-subtitles.mkv",
                                           {"-f", "lavfi", "-i", "color=black:size=64x64:duration=1", "-i",
                                            (folder / "first.srt").string(), "-i", (folder / "second.srt").string(),
                                            "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-c:s", "srt"});
    asio::io_context context;
    const auto run = vistagon::executableFFmpegRun(vistagon::SystemClock::shared());
    const auto srt = test::runAwaitable(context, SubtitleExtraction::extractSubtitles(run, video, subtitleTrack(1)));
    EXPECT_NE(srt.find("Second track"), std::string::npos) << srt;
    EXPECT_EQ(srt.find("First track"), std::string::npos) << srt;
}

TEST(SubtitleExtraction, FileStamp) {
    test::TemporaryFolder folder;
    const auto file = folder / "Movie.mkv";
    test::writeFile(file, "12345");
    std::filesystem::create_symlink(file, folder / "link.mkv");
    // A stamp is the canonical path, the size and the modification time, joined by bars. The link
    // and the path with a dot in it therefore give the same stamp as the file itself.
    const auto stamp = SubtitleExtraction::fileStamp(file);
    EXPECT_EQ(SubtitleExtraction::fileStamp(folder / "link.mkv"), stamp);
    EXPECT_EQ(SubtitleExtraction::fileStamp(folder / "." / "Movie.mkv"), stamp);
    EXPECT_TRUE(stamp.starts_with(std::filesystem::canonical(file).string() + "|5|")) << stamp;

    // The size stays at 5 bytes, so only the time can change the stamp. Ten seconds ahead is far
    // enough to differ even where file times are coarse.
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() + 10s);
    EXPECT_NE(SubtitleExtraction::fileStamp(file), stamp);

    const auto missing = folder / "missing.mkv";
    // A missing file gets zeros instead of an error. Its folder is still resolved, and canonical
    // is called on the folder here because it throws for a path that does not exist.
    EXPECT_EQ(SubtitleExtraction::fileStamp(missing),
              std::filesystem::canonical(folder.path()).string() + "/missing.mkv|0|0.0");
}
