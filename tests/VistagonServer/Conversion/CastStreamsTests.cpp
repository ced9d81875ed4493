/*
 * Exercises the making of cast segments from video files: planning the cuts, running FFmpeg for
 * one segment, sharing and caching the result, and clearing up the work folders. Some tests run
 * the real FFmpeg and inspect its output with ffprobe or its demuxer; others swap in
 * ScriptedFFmpeg, whose log shows how many runs took place and where they started. Each test owns
 * an io_context and drives the coroutines on it through runAwaitable or runUntil, so background
 * work advances while one of these is running. Segments come back as open files, whose contents
 * stay readable after their folder is deleted.
 */
#include "VistagonServer/Conversion/CastStreams.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/Http/HttpResponse.h"
#include "Platform/Paths.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Conversion/H264Encoder.h"
#include "VistagonServer/Conversion/VideoDuration.h"
#include "tests/VistagonServer/Conversion/CastFixtures.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/Commands.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

using Segments = std::vector<CastStream::Segment>;

// pread starts at offset 0 and leaves the descriptor's position alone, so a file shared by several
// requests can be read repeatedly. A failed read gives an empty string, a short one just the bytes
// received.
std::string contents(const std::shared_ptr<HttpOpenFile>& file) {
    std::string bytes(file->size(), '\0');
    const auto read = ::pread(file->descriptor(), bytes.data(), bytes.size(), 0);
    bytes.resize(read < 0 ? 0 : static_cast<std::size_t>(read));
    return bytes;
}

// Expects the operation to throw CastStreamFailure; other exceptions pass through to the test. If
// nothing is thrown, the failure is recorded first, so the returned segmentFailed cannot make a
// test pass that expects that very value.
CastStreamError failureOf(asio::io_context& context, asio::awaitable<std::shared_ptr<HttpOpenFile>> operation) {
    try {
        test::runAwaitable(context, std::move(operation));
    } catch (const CastStreamFailure& failure) {
        return failure.error();
    }
    ADD_FAILURE() << "no CastStreamFailure";
    return CastStreamError::segmentFailed;
}

// FFprobe's CSV answer for the segment's streams, "-show_entries" `entries`.
std::string probe(const std::shared_ptr<HttpOpenFile>& segment, const std::string& entries,
                  const std::vector<std::string>& more = {}) {
    // ffprobe needs a path, and a segment is just an open file, so its bytes are copied into a
    // folder that lasts until this function returns.
    const test::TemporaryFolder folder;
    test::writeFile(folder / "segment.ts", contents(segment));
    std::vector<std::string> command = {"ffprobe", "-v", "error"};
    command.insert(command.end(), more.begin(), more.end());
    // csv=p=0 leaves out the section names, so two entries come back as plain "value,value".
    command.insert(command.end(), {"-show_entries", entries, "-of", "csv=p=0", (folder / "segment.ts").string()});
    const auto result = test::runCommand(command);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return result.standardOutput;
}

// A clip without sound at 10 frames per second. The name says nothing about the length, so one
// name should go with one length throughout; here "cast-encoded.mp4" is 8 s and "cast-long.mp4" 30
// s.
fs::path mp4Clip(const std::string& name, int seconds) {
    return test::ffmpegFixture(name, {"-f", "lavfi", "-i",
                                      "testsrc2=size=160x120:rate=10:duration=" + std::to_string(seconds), "-c:v",
                                      "libx264", "-pix_fmt", "yuv420p"});
}

// Stands in for FFmpeg while it lives: logs each run's "-ss" value, pauses, and writes that value as the segment.
class ScriptedFFmpeg {
public:
    // The script remembers the previous argument to find the value after -ss and takes the last
    // argument as the output, without its "file:" prefix. It logs before it sleeps, so a run
    // counts from its start, and the 0.3 s give other requests time to join it. It writes the
    // segment even when it is told to exit with an error. A "%d" in the output name is not
    // expanded, so it suits encode plans, not copy plans.
    explicit ScriptedFFmpeg(int exitCode = 0) {
        test::writeFile(script_, "#!/bin/sh\n"
                                 "start=''\nprevious=''\nfor argument in \"$@\"; do\n"
                                 "  [ \"$previous\" = -ss ] && start=$argument\n"
                                 "  previous=$argument\n  output=$argument\ndone\n"
                                 "echo \"$start\" >> '"
                                     + log_.string()
                                     + "'\n"
                                       "sleep 0.3\nprintf 'segment at %s' \"$start\" > \"${output#file:}\"\n"
                                       "exit "
                                     + std::to_string(exitCode) + "\n");
        // The script has to be complete and executable before the location points to it.
        fs::permissions(script_, fs::perms::owner_all);
        location_.emplace(script_);
    }

    // Gives the start times in the order the runs began, one per log line. A last line without a
    // newline still counts: substr then takes the rest of the text.
    std::vector<std::string> runs() const {
        std::vector<std::string> lines;
        const auto text = test::readFile(log_);
        for (std::size_t at = 0; at < text.size();) {
            const auto end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

private:
    // The order matters: the two paths are built from the folder, and location_, declared last, is
    // destroyed first, so FFmpeg no longer points to the script when the folder goes.
    test::TemporaryFolder folder_;
    fs::path script_ = folder_ / "ffmpeg";
    fs::path log_ = folder_ / "runs.log";
    std::optional<FFmpeg::ScopedLocation> location_;
};

// Compares whole command lines as text. Nothing is run, so the paths need not exist.
TEST(CastStreams, SegmentArguments) {
    const fs::path file = "/videos/Film.mkv";
    const fs::path job = "/run/user/1000/Vistagon-cast/77/JOB";
    // Segment 2 runs from 13 to 20. The copy run seeks to 13.2, slightly past the cut, so that
    // falling back to the nearest earlier keyframe lands on 13 and not on one before it. It reads
    // on to 20.5, so the muxer meets the keyframe at 20 and closes the first piece there.
    const Segments copied = {{0, 6.5}, {6.5, 6.5}, {13, 7}, {20, 1}};
    const auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // The first piece the segment muxer writes ends at the segment's absolute end: with -copyts the cut times are
    // the source's own, so the duration alone would cut every later segment short.
    EXPECT_EQ(CastStreams::segmentArguments(file, 2, 1, job, copied, CastStream::Video::copy),
              join({{"-nostdin", "-v", "error", "-noaccurate_seek"},
                    FFmpeg::localInput(file, 13.2),
                    {"-to",
                     "20.500",
                     "-map",
                     "0:v:0",
                     "-map",
                     "0:a:1?",
                     "-c:v",
                     "copy",
                     "-c:a",
                     "aac",
                     "-b:a",
                     "192k",
                     "-ac",
                     "2",
                     "-f",
                     "segment",
                     "-segment_times",
                     "20.000",
                     "-segment_format",
                     "mpegts",
                     "-reset_timestamps",
                     "0",
                     "-muxdelay",
                     "0",
                     "file:" + job.string() + "/%d.ts"}}));
    // Segment 0 without sound: its seek stays at 0.000 with no 0.2 s added, and the video is the
    // sole mapped stream.
    const auto first = CastStreams::segmentArguments(file, 0, std::nullopt, job, copied, CastStream::Video::copy);
    EXPECT_EQ(std::vector<std::string>(first.begin() + 3, first.begin() + 4),
              (std::vector<std::string>{"-noaccurate_seek"}));
    EXPECT_EQ(*(std::find(first.begin(), first.end(), "-ss") + 1), "0.000");
    EXPECT_EQ(std::count(first.begin(), first.end(), "-map"), 1);

    // An encode run seeks to the cut itself and ends at the absolute time 12, since decoded frames
    // can be cut anywhere. It uses no segment muxer, so the "%" in the folder name is passed on as
    // it is. The output is 0.ts although segment 1 was asked for: the name counts within the job's
    // folder.
    EXPECT_EQ(
        CastStreams::segmentArguments(file, 1, 0, "/w/50%", CastStream::encodePlan(14.2), CastStream::Video::encode),
        join({{"-nostdin", "-v", "error"},
              FFmpeg::localInput(file, 6),
              {"-to", "12.000", "-map", "0:v:0", "-map", "0:a:0?"},
              h264EncoderArguments(),
              {"-profile:v",
               "high",
               "-b:v",
               "6000k",
               "-maxrate",
               "8000k",
               "-bufsize",
               "12000k",
               "-vf",
               "format=yuv420p",
               "-force_key_frames",
               "expr:gte(t,n_forced*6)",
               "-c:a",
               "aac",
               "-b:a",
               "192k",
               "-ac",
               "2",
               "-muxdelay",
               "0",
               "-f",
               "mpegts",
               "file:/w/50%/0.ts"}}));
    // The expectation above takes these arguments from the function itself, so they are spelled
    // out once here.
    EXPECT_EQ(h264EncoderArguments(),
              (std::vector<std::string>{"-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency"}));
}

// Runs the real FFmpeg on a clip with a keyframe every 2 s and compares each segment with its
// place in the plan. The tolerance of 0.1 s leaves room for the 21 ms by which the picture starts
// late.
TEST(CastStreams, CopiedSegmentsOfARealFileStartAtTheirCutsAndLastToTheNext) {
    asio::io_context context;
    CastStreams streams;
    const auto clip = test::castKeyframedClip();
    const auto plan = test::runAwaitable(context, streams.plan(clip));
    EXPECT_EQ(plan.video, CastStream::Video::copy);
    ASSERT_EQ(plan.segments.size(), 4U);
    EXPECT_NEAR(plan.segments[3].start, 18, 0.1);

    for (std::size_t index = 0; index < plan.segments.size(); ++index) {
        const auto segment = test::runAwaitable(context, streams.segment(static_cast<std::int64_t>(index), clip, 0));
        // Selecting the video stream keeps the answer to one "start,duration" pair; the sound
        // would add a line of its own.
        const auto times = probe(segment, "stream=start_time,duration", {"-select_streams", "v"});
        const auto comma = times.find(',');
        ASSERT_NE(comma, std::string::npos) << times;
        const double start = std::stod(times.substr(0, comma));
        const double duration = std::stod(times.substr(comma + 1));
        // The start is the position in the whole film, not 0, so a receiver can place a segment
        // after a seek.
        EXPECT_NEAR(start, plan.segments[index].start, 0.1) << index;
        EXPECT_NEAR(duration, plan.segments[index].duration, 0.1) << index;
    }
    // The job folders are gone; the process folder stays private.
    const auto process = CastStreams::workRoot() / std::to_string(::getpid());
    EXPECT_TRUE(fs::is_empty(process));
    EXPECT_EQ(fs::status(process).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(CastStreams::workRoot()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// An 8 s MP4 is planned as 6 + 2 s and encoded. The short second segment is fetched, so a start
// other than 0 is covered too.
TEST(CastStreams, EncodedSegmentsComeFromTheEncoder) {
    asio::io_context context;
    CastStreams streams;
    const auto clip = mp4Clip("cast-encoded.mp4", 8);
    const auto plan = test::runAwaitable(context, streams.plan(clip));
    EXPECT_EQ(plan, (CastStream{{{0, 6}, {6, 2}}, CastStream::Video::encode}));
    const auto segment = test::runAwaitable(context, streams.segment(1, clip, 0));
    const auto codecs = probe(segment, "stream=codec_name,profile");
    EXPECT_NE(codecs.find("h264,High"), std::string::npos) << codecs;
}

// What FFmpeg's demuxer says about continuity when it reads these segments one after the other, as a receiver does.
std::string continuityErrors(const std::vector<std::shared_ptr<HttpOpenFile>>& segments) {
    // Joining the bytes puts the last packets of one segment right before the first of the next,
    // where a jump in the counters shows.
    const test::TemporaryFolder folder;
    std::string joined;
    for (const auto& segment : segments)
        joined += contents(segment);
    test::writeFile(folder / "joined.ts", joined);
    // FFmpeg reports these mismatches at debug level while still exiting with 0, so the log has to
    // be searched; the null output throws the decoded pictures away.
    const auto result = test::runCommand(
        {"ffmpeg", "-nostdin", "-v", "debug", "-i", (folder / "joined.ts").string(), "-f", "null", "-"});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    std::string errors;
    // Collects the messages up to their line ends, so a failing comparison shows which packets did
    // not fit.
    for (std::size_t at = result.standardError.find("Continuity check failed"); at != std::string::npos;
         at = result.standardError.find("Continuity check failed", at + 1))
        errors += result.standardError.substr(at, result.standardError.find('\n', at) - at) + "\n";
    return errors;
}

// MPEG-TS numbers the packets of each stream with a four-bit counter that wraps from 15 to 0.
// Since every segment comes from an FFmpeg run of its own, the counters do not line up by
// themselves. The two clips cover a copy plan and an encode plan, with at most three segments of
// each.
TEST(CastStreams, ConsecutiveSegmentsContinueEachOthersPacketCounters) {
    asio::io_context context;
    CastStreams streams;
    for (const auto& clip : {test::castKeyframedClip(), mp4Clip("cast-encoded.mp4", 8)}) {
        const auto plan = test::runAwaitable(context, streams.plan(clip));
        std::vector<std::shared_ptr<HttpOpenFile>> segments;
        for (std::size_t index = 0; index < plan.segments.size() && index < 3; ++index)
            segments.push_back(test::runAwaitable(context, streams.segment(static_cast<std::int64_t>(index), clip, 0)));
        // With fewer than two segments there would be no join to check, and the comparisons would
        // pass without testing anything.
        ASSERT_GE(segments.size(), 2U);
        EXPECT_EQ(continuityErrors(segments), "") << clip;
        // Any segment may follow any other: a seek jumps.
        EXPECT_EQ(continuityErrors({segments.back(), segments.front()}), "") << clip;
    }
}

// A damaged header must end in "unknown", not in a plan that reaches the maximum segment count.
TEST(CastStreams, AHeaderDurationBeyondWhatTheFileHoldsIsUnknown) {
    asio::io_context context;
    CastStreams streams;
    const test::TemporaryFolder folder;
    // A 3 s clip whose Info claims 1e300 ticks, as a crafted file would.
    auto bytes = test::readFile(test::ffmpegFixture(
        "cast-small.mkv", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=3", "-c:v", "libx264"}));
    const auto duration = bytes.find("\x44\x89\x88");
    // Stops here if the clip is laid out differently, since the replacement below would otherwise
    // go to a meaningless position.
    ASSERT_NE(duration, std::string::npos);
    const std::string absurd = {'\x7E', '\x37', '\xE4', '\x3C', '\x88', '\x00', '\x75', '\x9C'};  // 1e300
    // Eight bytes replace eight, directly after the three that were searched for, so the file
    // keeps its length and later data does not move.
    bytes.replace(duration + 3, 8, absurd);
    test::writeFile(folder / "crafted.mkv", bytes);

    EXPECT_FALSE(test::runAwaitable(context, videoDuration(folder / "crafted.mkv")));
    EXPECT_EQ(failureOf(context, streams.segment(0, folder / "crafted.mkv", 0)), CastStreamError::unknownDuration);
    // The refusal comes before any segment run is started.
    EXPECT_EQ(streams.preparationsStarted(), 0U);
}

// Ties three sources of demand to one run: two simultaneous requests, the read-ahead, and a later
// request for what was read ahead.
TEST(CastStreams, OneRunPerSegmentSharedByItsRequestsAndTheReadAhead) {
    // Declared before streams and so destroyed after it: the script is still there while streams
    // winds down.
    const ScriptedFFmpeg ffmpeg;
    asio::io_context context;
    CastStreams streams;
    const auto clip = mp4Clip("cast-long.mp4", 30);  // five segments of 6 s

    std::vector<std::shared_ptr<HttpOpenFile>> results;
    // Both requests are queued before the context runs, so the second one finds the first one's
    // run unfinished.
    for (int request = 0; request < 2; ++request)
        asio::co_spawn(context, streams.segment(3, clip, 1),
                       [&results](std::exception_ptr, std::shared_ptr<HttpOpenFile> file) { results.push_back(file); });
    ASSERT_TRUE(test::runUntil(context, [&results] { return results.size() == 2; }));
    ASSERT_TRUE(results[0] && results[1]);
    // Compares pointers: both requests receive the same open file, not two copies.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(contents(results[0]), "segment at 18.000");

    // Segment 4 was started when 3 was ready; asking for it joins that run.
    EXPECT_EQ(streams.preparationsStarted(), 2U);
    const auto next = test::runAwaitable(context, streams.segment(4, clip, 1));
    EXPECT_EQ(contents(next), "segment at 24.000");
    // Segment 3 starts at 3 × 6 = 18 s and segment 4 at 24 s. Two lines for three requests mean
    // that nothing was made twice.
    EXPECT_EQ(ffmpeg.runs(), (std::vector<std::string>{"18.000", "24.000"}));
    // Nothing is read ahead after the last segment.
    EXPECT_EQ(streams.preparationsStarted(), 2U);

    // The indexes next to the valid range 0 to 4. They fail without starting a run, as the
    // unchanged count below shows.
    for (const auto index : {std::int64_t{-1}, std::int64_t{5}})
        EXPECT_EQ(failureOf(context, streams.segment(index, clip, 1)), CastStreamError::noSuchSegment) << index;
    EXPECT_EQ(streams.preparationsStarted(), 2U);
}

// Fills the cache past its limit of six and uses the number of logged runs to tell a cached answer
// from a new run. The script ignores the stream mapping, so sound streams the clip does not have
// still work as distinct keys.
TEST(CastStreams, SixSegmentsStayAndTheOldestGoesFirst) {
    const ScriptedFFmpeg ffmpeg;
    asio::io_context context;
    CastStreams streams;
    const auto clip = mp4Clip("cast-long.mp4", 30);
    // The last segment has no read-ahead; each audio stream is a segment of its own.
    for (int audio = 0; audio <= 6; ++audio)
        test::runAwaitable(context, streams.segment(4, clip, audio));
    EXPECT_EQ(ffmpeg.runs().size(), 7U);
    // Stream 6 was made last and is still held, so the count stays at 7. Stream 0 was the oldest
    // of the seven and had to make room, so asking for it again below brings the count to 8.
    const auto kept = test::runAwaitable(context, streams.segment(4, clip, 6));
    EXPECT_EQ(ffmpeg.runs().size(), 7U);
    // A segment handed out stays readable after it left the cache.
    test::runAwaitable(context, streams.segment(4, clip, 0));
    EXPECT_EQ(ffmpeg.runs().size(), 8U);
    // No sound at all is a key of its own. Together with streams 7 to 11 that makes six new
    // segments, enough to push stream 6 out while kept still holds its file.
    test::runAwaitable(context, streams.segment(4, clip, std::nullopt));
    test::runAwaitable(context, streams.segment(4, clip, 7));
    test::runAwaitable(context, streams.segment(4, clip, 8));
    test::runAwaitable(context, streams.segment(4, clip, 9));
    test::runAwaitable(context, streams.segment(4, clip, 10));
    test::runAwaitable(context, streams.segment(4, clip, 11));
    EXPECT_EQ(contents(kept), "segment at 24.000");
}

// Uses one CastStreams throughout, so an error kept from an earlier step would spoil a later one.
TEST(CastStreams, FailuresAreNotRemembered) {
    asio::io_context context;
    CastStreams streams;
    const auto clip = mp4Clip("cast-encoded.mp4", 8);
    {
        // The script still writes its segment before exiting with 1, so it is the exit status that
        // makes the run fail.
        const ScriptedFFmpeg failing(1);
        EXPECT_EQ(failureOf(context, streams.segment(1, clip, 0)), CastStreamError::segmentFailed);
    }
    {
        const ScriptedFFmpeg working;
        // The same request as the failed one now runs again and succeeds.
        EXPECT_EQ(contents(test::runAwaitable(context, streams.segment(1, clip, 0))), "segment at 6.000");
    }
    const test::TemporaryFolder folder;
    {
        const FFmpeg::ScopedLocation missing(folder / "no-ffmpeg-here");
        // Stream 5 was not asked for before, so no cached segment can answer. The duration of this
        // clip is known, so the missing program shows up when the run is to start.
        EXPECT_EQ(failureOf(context, streams.segment(0, clip, 5)), CastStreamError::missingFFmpeg);
        test::writeFile(folder / "noise.bin", "not a video");
        // Planning comes before running: with no duration to be found, the answer is
        // unknownDuration although FFmpeg is missing here as well.
        EXPECT_EQ(failureOf(context, streams.segment(0, folder / "noise.bin", 0)), CastStreamError::unknownDuration);
    }
    // No job folder is left behind, whatever the outcome.
    EXPECT_TRUE(fs::is_empty(CastStreams::workRoot() / std::to_string(::getpid())));
}

// The path and the CastStreams stay the same while the contents change from 8 s to 30 s. A plan
// remembered by path alone would still give 2 segments instead of 5.
TEST(CastStreams, AChangedFileGetsANewPlan) {
    asio::io_context context;
    CastStreams streams;
    const test::TemporaryFolder folder;
    const auto file = folder / "Film.mp4";
    fs::copy_file(mp4Clip("cast-encoded.mp4", 8), file);
    EXPECT_EQ(test::runAwaitable(context, streams.plan(file)).segments.size(), 2U);
    fs::copy_file(mp4Clip("cast-long.mp4", 30), file, fs::copy_options::overwrite_existing);
    EXPECT_EQ(test::runAwaitable(context, streams.plan(file)).segments.size(), 5U);
}

TEST(CastStreams, VideoDurationFromHeadersOrTheProbe) {
    asio::io_context context;
    const test::TemporaryFolder folder;
    // value_or(0) turns an unknown duration into a failed comparison instead of an exception.
    EXPECT_NEAR(test::runAwaitable(context, videoDuration(test::castKeyframedClip())).value_or(0), 21, 0.1);
    EXPECT_NEAR(test::runAwaitable(context, videoDuration(mp4Clip("cast-encoded.mp4", 8))).value_or(0), 8, 0.1);
    // An MPEG-TS file has no header we read: FFmpeg's probe knows.
    const auto ts = test::ffmpegFixture("cast-probe.ts", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=4",
                                                          "-c:v", "mpeg2video", "-f", "mpegts"});
    // The wider tolerance allows for a duration worked out from the stream's timestamps, not read
    // from a header.
    EXPECT_NEAR(test::runAwaitable(context, videoDuration(ts)).value_or(0), 4, 0.2);
    test::writeFile(folder / "noise.mp4", "not a video");
    EXPECT_FALSE(test::runAwaitable(context, videoDuration(folder / "noise.mp4")));
}

// Sets up one folder for each kind of name the clean-up can meet and checks which remain. Links
// lead to a folder outside the root, whose file must survive.
TEST(CastStreams, StaleProcessFoldersGoWithoutFollowingLinks) {
    const test::TemporaryFolder root;
    const test::TemporaryFolder outside;
    test::writeFile(outside / "keep.txt", "mine");
    // Process identifiers no process has now.
    std::vector<std::string> dead;
    // Signal 0 sends nothing and just asks whether the process exists. ESRCH is required because a
    // lack of permission also fails, yet means that the process is alive.
    for (long candidate = 4'000'000; dead.size() < 3 && candidate > 1000; --candidate)
        if (::kill(static_cast<pid_t>(candidate), 0) != 0 && errno == ESRCH)
            dead.push_back(std::to_string(candidate));
    ASSERT_EQ(dead.size(), 3U);
    const auto self = static_cast<long>(::getpid());
    // The parent is another process that is alive, so its folder must stay without being named to
    // the clean-up as self is.
    const auto parent = static_cast<long>(::getppid());
    // The first dead folder holds a link deep inside, and the second is itself a link, so both
    // ways of leaving the root are covered.
    test::writeFile(root / dead[0] / "job" / "0.ts", "old");
    fs::create_directory_symlink(outside.path(), root / dead[0] / "job" / "link");
    fs::create_directory_symlink(outside.path(), root / dead[1]);
    // A leading plus sign does not protect a folder: this one counts as belonging to a dead
    // process as well.
    fs::create_directory(root / ("+" + dead[2]));
    test::writeFile(root / std::to_string(self) / "current", "");
    test::writeFile(root / std::to_string(parent) / "running", "");
    test::writeFile(root / "notes" / "text", "");
    // 0 is a number but no process of its own: kill would apply it to the caller's process group.
    // Such a folder is kept, like the one whose name is no number.
    test::writeFile(root / "0" / "text", "");

    CastStreams::removeStaleFolders(root.path(), self);
    // symlink_status looks at the link itself, so a link left behind is noticed whatever has
    // become of its target.
    for (const auto& name : {dead[0], dead[1], "+" + dead[2]})
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / name))) << name;
    EXPECT_EQ(test::readFile(outside / "keep.txt"), "mine");
    for (const auto* kept : {"notes", "0"})
        EXPECT_TRUE(fs::exists(root / kept)) << kept;
    EXPECT_TRUE(fs::exists(root / std::to_string(self)));
    EXPECT_TRUE(fs::exists(root / std::to_string(parent)));
}

}  // namespace
}  // namespace vistagon
