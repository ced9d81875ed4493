/*
 * Exercises how the FFmpeg program is found, asked for a movie's duration, run as a child process,
 * and given local files as input. Most tests write small shell scripts in a temporary folder and
 * point the lookup at them through a scoped location, which must end before the real program is
 * wanted again. The time-out test drives a manual clock and polls the event loop by hand, so its
 * result does not hang on machine speed. A few tests run the installed ffmpeg on generated media,
 * to prove that the argument lists mean what the code expects.
 */
#include "VistagonServer/Conversion/FFmpeg.h"

#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "tests/fakes/ManualClock.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;

/// A shell script standing in for FFmpeg.
fs::path script(const test::TemporaryFolder& folder, const std::string& name, const std::string& body,
                bool executable = true) {
    const auto path = folder / name;
    // The interpreter line lets the file be started directly as a program. The mode is then set
    // outright, so a script meant to be unusable really lacks its execute bits.
    test::writeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
}

template <typename T>
T run(boost::asio::awaitable<T> operation) {
    // A coroutine does nothing until it is spawned, so it can be created before the loop that runs
    // it. Temporaries in the caller's argument list live until the whole expression ends, and thus
    // outlast the run.
    boost::asio::io_context context;
    return test::runAwaitable(context, std::move(operation));
}

TEST(FFmpegTests, TheBuildsHelperIsTheSystemProgram) {
    const auto location = FFmpeg::executable();
    ASSERT_TRUE(location);
    EXPECT_EQ(*location, test::binaryFolder() / "Helpers" / "ffmpeg");
    // Both sides are resolved, because the system path may itself be a link.
    EXPECT_EQ(fs::canonical(*location), fs::canonical("/usr/bin/ffmpeg"));
}

TEST(FFmpegTests, AMissingOrUnusableProgramIsAbsentAndNothingStarts) {
    test::TemporaryFolder folder;
    const auto marker = folder / "started";
    const auto body = "touch '" + marker.string() + "'";
    fs::create_directory(folder / "folder");
    // Three ways to be unusable: no file, a file without execute permission, and a directory,
    // which does carry execute bits. The plain script would create the marker if anything ran it,
    // so the marker's absence after the loop shows that nothing did.
    for (const auto& location : {folder / "missing", script(folder, "plain", body, false), folder / "folder"}) {
        FFmpeg::ScopedLocation scoped(location);
        EXPECT_FALSE(FFmpeg::executable()) << location;
        EXPECT_FALSE(run(FFmpeg::duration(folder / "movie.mkv"))) << location;
    }
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(FFmpeg::missingSentence.empty());
}

// The answer is kept between calls, yet each change of the program, or of what its link points at, is seen by the
// next call.
TEST(FFmpegTests, TheProgramsChangesAreSeenByTheNextCall) {
    test::TemporaryFolder folder;
    fs::create_directories(folder / "Helpers");
    fs::create_directories(folder / "system");
    const auto helper = folder / "Helpers" / "ffmpeg";
    const auto target = folder / "system" / "ffmpeg";
    fs::create_symlink(target, helper);
    // One override spans all the steps below. Setting a new one for each step could hide a stale
    // answer, since the lookup would then be asked about a new location.
    const FFmpeg::ScopedLocation scoped(helper);
    EXPECT_FALSE(FFmpeg::executable()) << "a link to nothing";

    struct Step {
        const char* name;
        std::function<void()> change;
        bool present;
    };
    // The steps build on one another and must keep their order. Removing the link leaves its
    // target alone, and the link has to be gone before the last step, or writing to that path
    // would go through it into the target.
    const std::vector<Step> steps = {
        {"the target installed, not executable", [&] { script(folder, "system/ffmpeg", "true", false); }, false},
        {"made executable", [&] { ::chmod(target.c_str(), 0755); }, true},
        {"the target removed", [&] { fs::remove(target); }, false},
        {"the target back", [&] { script(folder, "system/ffmpeg", "true"); }, true},
        {"the link removed", [&] { fs::remove(helper); }, false},
        {"a program in the link's place", [&] { script(folder, "Helpers/ffmpeg", "true"); }, true},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(FFmpeg::executable().has_value(), step.present) << step.name;
        // Nothing changed since the line above, so this asks for the kept answer, which must agree
        // with the fresh one.
        EXPECT_EQ(FFmpeg::executable().has_value(), step.present) << step.name << ", asked again";
    }
}

TEST(FFmpegTests, DurationLines) {
    struct Case {
        std::string text;
        std::optional<double> expected;
    };
    // A value needs exactly three numbers and a total above zero: 01:02:03.50 is 3600 + 120 + 3.5
    // = 3723.5. Pieces that are not numbers are skipped before counting, so 00:x:05:07 reads as 0
    // h, 5 min, 7 s = 307, while 00:10 has only two numbers and gives nothing.
    const std::vector<Case> cases = {
        {"Input #0, matroska\n  Duration: 01:02:03.50, start: 0.000000, bitrate: 1 kb/s\n", 3723.5},
        {"  Duration: 00:00:10.04, start: 0.0\n  Duration: 00:00:20.00, start: 0.0\n", 10.04},  // the first line only
        {"  Duration: N/A, start: 0.0\n  Duration: 00:00:20.00\n", std::nullopt},               // …even when unusable
        {"  Duration: 00:00:00.00, start: 0.0\n", std::nullopt},
        {"  Duration: 00:10, start: 0.0\n", std::nullopt},
        {"Duration:\t 00:01:00 \t\n", 60.0},
        {"  Duration: 00:x:05.5:00:01, bitrate\n", std::nullopt},  // four numbers once junk is skipped
        {"  Duration: 00:x:05:07\n", 307.0},
        {"Duration:,00:00:05\n", 5.0},  // empty pieces between commas are dropped
        {"no such line\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FFmpeg::parseDuration(c.text), c.expected) << c.text;
}

TEST(FFmpegTests, DurationOfAFakeAndOfARealProgram) {
    test::TemporaryFolder folder;
    const auto arguments = folder / "arguments";
    {
        // The script records its arguments one per line, prints the duration to standard error and
        // exits with 1. FFmpeg also fails when it is given an input but no output, so the duration
        // must be read despite the exit code.
        FFmpeg::ScopedLocation scoped(script(folder, "ffmpeg",
                                             "printf '%s\\n' \"$@\" > '" + arguments.string()
                                                 + "'\n"
                                                   "echo '  Duration: 01:02:03.50, start: 0' >&2\nexit 1"));
        // The leading dash would look like an option; the "file:" prefix expected below keeps it a
        // file name.
        EXPECT_EQ(run(FFmpeg::duration(folder / "-movie.mkv")), 3723.5);
        EXPECT_EQ(test::readFile(arguments),
                  "-nostdin\n-hide_banner\n-protocol_whitelist\nfile,pipe\n-f\nmatroska\n-i\nfile:"
                      + (folder / "-movie.mkv").string() + "\n");
    }
    const auto movie = test::ffmpegFixture(
        "duration-2s.mkv", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-c:v", "mpeg4"});
    // The scoped location has ended with its block, so this call runs the real program.
    const auto seconds = run(FFmpeg::duration(movie));
    ASSERT_TRUE(seconds);
    EXPECT_NEAR(*seconds, 2.0, 0.2);
}

TEST(FFmpegTests, RunnerCollectsOutputFeedsInputAndEndsOnTimeOut) {
    test::TemporaryFolder folder;
    const auto echo = script(folder, "echo", "cat; echo done; exit 3");
    // The input is larger than a usual pipe buffer, and cat writes while it still reads. Feeding
    // and collecting must therefore overlap, or both sides would block. A non-zero exit is
    // reported in the status, not thrown.
    auto result = run(FFmpeg::output(echo, {}, std::string(300'000, 'x')));
    EXPECT_EQ(result.output, std::string(300'000, 'x') + "done\n");
    EXPECT_EQ(result.status.exitCode, 3);

    // More than a pipe holds comes back whole; arguments arrive as they are, with no shell between.
    const auto big = script(folder, "big", "printf '%s|' \"$@\"; head -c 5000000 /dev/zero");
    result = run(FFmpeg::output(big, {"a b", "$HOME", ";"}));
    // The 12 extra bytes are the three arguments, each followed by a bar: 4 + 6 + 2.
    EXPECT_EQ(result.output.size(), 5'000'000u + 12u);
    EXPECT_EQ(result.output.substr(0, 12), "a b|$HOME|;|");
    EXPECT_TRUE(result.status.succeeded());

    // The child leaves without reading: the broken pipe is no signal to us.
    const auto quitter = script(folder, "quitter", "exit 0");
    result = run(FFmpeg::output(quitter, {}, std::string(4'000'000, 'y')));
    EXPECT_TRUE(result.status.succeeded());

    // On the manual clock the time-out comes only after the child printed, however slowly it started.
    const auto printed = folder / "printed";
    // The marker is created after the echo, so once it exists the text is already in the pipe.
    // With exec, sleep takes over the shell's process, and no separate sleep can be left holding
    // the output open.
    const auto slow = script(folder, "slow", "echo partial; : > '" + printed.string() + "'; exec sleep 60");
    test::ManualClock clock;
    boost::asio::io_context context;
    std::optional<FFmpeg::RunResult> timedOut;
    boost::asio::co_spawn(context, FFmpeg::output(slow, {}, std::nullopt, 0.3, clock),
                          [&](std::exception_ptr error, FFmpeg::RunResult ended) {
                              EXPECT_FALSE(error);
                              timedOut = std::move(ended);
                          });
    ASSERT_TRUE(test::runUntil(context, [&] { return fs::exists(printed); }));
    context.poll();  // reads what the child printed, which is in the pipe by now
    clock.advance(std::chrono::milliseconds(299));
    context.poll();
    EXPECT_FALSE(timedOut) << "ended before its time-out";
    // 299 + 1 ms reaches the 0.3 s limit exactly, so the time-out must fire at the limit and not
    // only past it.
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(test::runUntil(context, [&] { return timedOut.has_value(); }));
    EXPECT_EQ(timedOut->output, "partial\n");
    EXPECT_EQ(timedOut->status.signal, SIGTERM);
    EXPECT_FALSE(timedOut->status.succeeded());

    // A program that cannot be started is an exception, unlike one that starts and then fails.
    EXPECT_THROW(run(FFmpeg::output(folder / "missing", {})), ChildProcessError);
}

TEST(FFmpegTests, LocalInputsPinTheDemuxerAndSelectStreamsByWhatFFmpegSees) {
    struct Case {
        std::string name;
        std::optional<std::string> demuxer;
        MediaTrack track;
        std::string specifier;
    };
    const MediaTrack audio{0x101, MediaTrack::Kind::audio, "A_AC3", std::nullopt, std::nullopt, 1, 2};
    // Matroska and unknown containers pick a stream by its place among the audio streams, counted
    // from zero. The MP4 family and transport streams pick it by the container's own id, written
    // in hexadecimal. The demuxer follows the extension in either case; .avi gets none.
    const std::vector<Case> cases = {
        {"a.MKV", "matroska", audio, "0:a:1"},  {"a.webm", "matroska", audio, "0:a:1"},
        {"a.mka", "matroska", audio, "0:a:1"},  {"a.mp4", "mov", audio, "0:i:0x101"},
        {"a.M4V", "mov", audio, "0:i:0x101"},   {"a.mov", "mov", audio, "0:i:0x101"},
        {"a.ts", "mpegts", audio, "0:i:0x101"}, {"a.avi", std::nullopt, audio, "0:a:1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FFmpeg::demuxer(c.name), c.demuxer) << c.name;
        EXPECT_EQ(FFmpeg::streamSpecifier(c.name, c.track), c.specifier) << c.name;
    }
    // The start is rounded to milliseconds, and every option stands before "-i" because FFmpeg
    // applies options to the file that follows them.
    EXPECT_EQ(FFmpeg::localInput("/m/a b.ts", 12.3456),
              (std::vector<std::string>{"-protocol_whitelist", "file,pipe", "-f", "mpegts", "-ss", "12.346", "-copyts",
                                        "-i", "file:/m/a b.ts"}));
    // Without a pinned demuxer the "-f" pair is left out, so "-ss" moves up to index 2; it is
    // passed even for a start of zero.
    EXPECT_EQ(FFmpeg::localInput("/m/a.avi", 0)[2], "-ss");
}

/// Runs the system's ffmpeg on `input` of `file`, mapping `specifier`; its exit code.
int remux(const fs::path& file, const std::string& specifier) {
    std::vector<std::string> command = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error"};
    const auto input = FFmpeg::localInput(file, 0.5);
    command.insert(command.end(), input.begin(), input.end());
    // Copying into the null output reads the mapped stream without decoding it or writing a file,
    // so the exit code tells whether the mapping worked.
    command.insert(command.end(), {"-map", specifier, "-c", "copy", "-f", "null", "-"});
    return test::runCommand(command).exitStatus;
}

TEST(FFmpegTests, RealFFmpegFindsTracksByOurNumbersAndRefusesDisguisedPlaylists) {
    const std::vector<std::string> source = {"-f",   "lavfi", "-i",   "testsrc=size=64x48:rate=10:duration=2",
                                             "-f",   "lavfi", "-i",   "sine=duration=2",
                                             "-f",   "lavfi", "-i",   "sine=frequency=880:duration=2",
                                             "-map", "0",     "-map", "1",
                                             "-map", "2",     "-c:v", "mpeg4",
                                             "-c:a", "ac3"};
    auto withIds = source;
    withIds.insert(withIds.end(), {"-streamid", "0:0x100", "-streamid", "1:0x101", "-streamid", "2:0x102"});
    const auto ts = test::ffmpegFixture("three-streams.ts", withIds);
    const auto mp4 = test::ffmpegFixture("three-streams.mp4", source);  // MP4 track ids 1, 2, 3
    const auto mkv = test::ffmpegFixture("three-streams.mkv", source);
    MediaTrack second{0x102, MediaTrack::Kind::audio, "A_AC3", std::nullopt, std::nullopt, 1, 1};
    EXPECT_EQ(remux(ts, FFmpeg::streamSpecifier(ts, second)), 0);
    // No stream has this id, and a map without a trailing question mark must match. This shows
    // that the success above depends on the id.
    EXPECT_NE(remux(ts, "0:i:0x1ff"), 0);
    // The MP4 lookup goes by id, so the number must be the third track's. The Matroska check can
    // keep it, because its specifier does not use the number.
    second.number = 3;
    EXPECT_EQ(remux(mp4, FFmpeg::streamSpecifier(mp4, second)), 0);
    EXPECT_EQ(remux(mkv, FFmpeg::streamSpecifier(mkv, second)), 0);

    // A playlist named like a transport stream is read as one, so it cannot open the file it points at.
    test::TemporaryFolder folder;
    // The entry names a real, playable stream, so a missing target cannot be the reason for the
    // failure.
    const auto playlist = folder / "movie.ts";
    test::writeFile(playlist,
                    "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nfile:" + ts.string() + "\n#EXT-X-ENDLIST\n");
    EXPECT_NE(remux(playlist, "0:v:0"), 0);
}

}  // namespace
}  // namespace vistagon
