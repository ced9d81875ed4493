/*
 * Checks when a playback sample becomes a stored resume position or a watched mark, and when a
 * stored record still counts. The fixture gives each of its tests a new folder, a ten-byte video,
 * a manual clock and a store over a "history" folder. Tests feed samples or hand-written JSON in,
 * then read back through load, resumePosition or progress, or look at the record file itself. A
 * record holds only while the size and date stamped into it match the video, so the order of
 * writing the video, recording and rewriting the video matters. The last tests cover the record's
 * JSON decoding and the clearing of leftover temporary files.
 */
#include "VistagonServer/Playback/PlaybackResumeStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "Platform/JsonCoding.h"
#include "tests/fakes/ManualClock.h"
#include "tests/support/FileChecks.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using test::readFile;
using test::TemporaryFolder;
using test::writeFile;
using State = TelevisionPlaybackState;

// The address is the same in every sample; the tests tell videos apart by the VideoURL handed to
// the store alongside it.
TelevisionPlayback sample(State state, std::optional<std::int64_t> position, std::optional<std::int64_t> duration) {
    return TelevisionPlayback{state, "http://127.0.0.1/video/1", position, duration, std::nullopt};
}

// Keeps "no record" apart from a record at 0 seconds, and lets a comparison fail cleanly where
// dereferencing an empty optional would be undefined.
std::optional<std::int64_t> secondsOf(const std::optional<ResumePosition>& record) {
    return record ? std::optional(record->seconds) : std::nullopt;
}

// Members are built in the order they are declared, and the store is built from the folder and the
// clock, so it must stay below both. In the same way it is destroyed before them.
class PlaybackResumeStoreTest : public testing::Test {
protected:
    // The content is ten bytes long, which is the size the tests expect in this video's record.
    PlaybackResumeStoreTest() : store(folder / "history", clock) { writeFile(folder / "video.mkv", "0123456789"); }

    VideoURL video() const { return VideoURL::file(folder / "video.mkv"); }

    TemporaryFolder folder;
    test::ManualClock clock;
    PlaybackResumeStore store;
};

// The margin is duration / 50, held between 3 and 30: 100 / 50 = 2 is raised to 3, 1000 / 50 = 20
// stands, and 7200 / 50 = 144 is cut to 30.
TEST(EndMargin, ThreeBelowHundredFiftyThenAFiftiethUpToThirty) {
    const std::pair<std::int64_t, std::int64_t> cases[] = {{100, 3}, {149, 3},   {150, 3},   {300, 6},
                                                           {400, 8}, {1000, 20}, {1500, 30}, {7200, 30}};
    for (const auto& [duration, margin] : cases)
        EXPECT_EQ(endMargin(duration), margin) << duration;
}

// The watched mark of a sample: at d - m a video ends, a second earlier it is a position.
TEST_F(PlaybackResumeStoreTest, SamplesAtTheEndMarkTheVideoWatched) {
    struct Case {
        std::int64_t duration;
        std::int64_t position;
        bool watched;
    };
    // Each pair sits on both sides of duration minus margin. For 300 seconds the margin is 6, so
    // 294 is already the end and 293 is still a position; for 7200 it is 30, which puts the edge
    // at 7170.
    const Case cases[] = {{100, 97, true},    {100, 96, false},   {300, 295, true},
                          {300, 294, true},   {300, 293, false},  {1000, 980, true},
                          {1000, 979, false}, {7200, 7170, true}, {7200, 7169, false}};
    for (const auto& c : cases) {
        // Clears the previous case's record, which would otherwise satisfy the load below even if
        // this sample wrote nothing.
        store.remove(video());
        store.record(sample(State::playing, c.position, c.duration), video(), 0);
        const auto record = store.load(video());
        ASSERT_TRUE(record) << c.duration << " " << c.position;
        EXPECT_EQ(record->watched.value_or(false), c.watched) << c.duration << " " << c.position;
        // A watched record stores the full duration, not the position sampled: 295 of 300 is kept
        // as 300.
        EXPECT_EQ(record->seconds, c.watched ? c.duration : c.position);
        // A watched video still has a record that loads, but offers no position to resume from.
        EXPECT_EQ(store.resumePosition(video()).has_value(), !c.watched);
    }
}

TEST_F(PlaybackResumeStoreTest, WhatASampleWrites) {
    struct Case {
        const char* name;
        TelevisionPlayback sample;
        // Samples positioned below this are not written, not even one at the end of the video.
        std::int64_t minimum;
        std::optional<std::int64_t> seconds;  // nothing: no record
    };
    // Stopped writes nothing at 300 of 600 but does at 599: the margin for 600 is 12, so the end
    // begins at 588 and the sample becomes a watched record of 600 seconds. With a minimum of 1000
    // the same sample is dropped.
    const Case cases[] = {
        {"ten seconds count", sample(State::playing, 10, 600), 0, 10},
        {"nine do not", sample(State::playing, 9, 600), 0, std::nullopt},
        {"paused counts", sample(State::paused, 120, 600), 0, 120},
        {"stopped in the middle", sample(State::stopped, 300, 600), 0, std::nullopt},
        {"loading", sample(State::loading, 300, 600), 0, std::nullopt},
        {"no position", sample(State::playing, std::nullopt, 600), 0, std::nullopt},
        {"below the minimum", sample(State::playing, 300, 600), 400, std::nullopt},
        {"below the minimum at the end", sample(State::stopped, 599, 600), 1000, std::nullopt},
        {"stopped at the end", sample(State::stopped, 599, 600), 0, 600},
    };
    for (const auto& c : cases) {
        // Needed here above all, since several cases expect no record and would find the one left
        // by the case before.
        store.remove(video());
        store.record(c.sample, video(), c.minimum);
        const auto record = store.load(video());
        EXPECT_EQ(record ? std::optional(record->seconds) : std::nullopt, c.seconds) << c.name;
    }
}

TEST_F(PlaybackResumeStoreTest, RecordFileIsCompactJsonNamedByTheKeysDigest) {
    store.record(sample(State::playing, 600, 0), video(), 0);
    const auto file = store.fileURL(video());
    EXPECT_EQ(file.parent_path(), folder / "history");
    // A 64-character digest and a five-character ending, so the length does not depend on the
    // video's own path.
    EXPECT_EQ(file.filename().string().size(), 64u + 5u);
    const auto json = JsonCoding::decode(readFile(file));
    EXPECT_EQ(json["seconds"], 600);
    EXPECT_FALSE(json.contains("duration"));  // a duration of 0 is unknown
    EXPECT_FALSE(json.contains("watched"));
    EXPECT_EQ(json["size"], 10);
    EXPECT_TRUE(json["modified"].is_number());
    // Dates are written as seconds since 2001-01-01, so one day later reads as 86400.
    EXPECT_EQ(json["updated"], 86400.0);  // the manual clock's 2001-01-02
}

TEST_F(PlaybackResumeStoreTest, ChangedFileMakesTheRecordStaleAndTheNextSampleReplacesIt) {
    store.record(sample(State::playing, 600, 1200), video(), 0);
    ASSERT_TRUE(store.resumePosition(video()));
    // The new text is 18 bytes against 10, so the stamp differs by size even if both writes get
    // the same file date.
    writeFile(folder / "video.mkv", "re-encoded, longer");
    EXPECT_FALSE(store.load(video()));
    EXPECT_FALSE(store.resumePosition(video()));
    EXPECT_TRUE(store.progress({folder / "video.mkv"}).empty());
    // A stale record does not hold back a lower position: 30 takes the place of 600.
    store.record(sample(State::playing, 30, 1200), video(), 0);
    EXPECT_EQ(store.load(video())->seconds, 30);
}

TEST_F(PlaybackResumeStoreTest, SameFileThroughALinkOrDotsHasOneRecord) {
    std::filesystem::create_directory(folder / "sub");
    // The link and the path with dots both lead to the file that was recorded, so they must reach
    // the same record file.
    std::filesystem::create_symlink(folder / "video.mkv", folder / "link.mkv");
    store.record(sample(State::playing, 600, 1200), video(), 0);
    EXPECT_EQ(store.load(VideoURL::file(folder / "link.mkv"))->seconds, 600);
    EXPECT_EQ(store.load(VideoURL::file(folder / "sub" / ".." / "video.mkv"))->seconds, 600);
}

// A link is stamped with size 0 and 1970-01-01, so its records never go stale. Records of links stamped with the
// reference date itself ("modified":0), as they were written before, still hold; other dates do not.
TEST_F(PlaybackResumeStoreTest, LinksAreStampedWithNineteenSeventyAndOlderLinkRecordsStillHold) {
    const auto link = VideoURL::link("https://example.invalid/recorded/index.m3u8");
    store.record(sample(State::playing, 1200, 3600), link, 0);
    const auto json = JsonCoding::decode(readFile(store.fileURL(link)));
    EXPECT_EQ(json["size"], 0);
    // 1970-01-01 lies 978307200 seconds before 2001-01-01, the date that record files count from.
    EXPECT_EQ(json["modified"], -978307200.0);
    EXPECT_EQ(secondsOf(store.resumePosition(link)), 1200);

    // 0 stands for 2001-01-01 and -978307200 for 1970-01-01. One second past the former is already
    // refused, so this is a match on two exact dates, not a range.
    const std::pair<const char*, bool> stored[] = {{"0", true}, {"-978307200", true}, {"1", false}, {"-1e10", false}};
    for (const auto& [modified, holds] : stored) {
        // Written straight to the record file, past the store, to get dates that recording a link
        // would not produce. The doubled braces are fmt's escape for literal ones.
        writeFile(store.fileURL(link), fmt::format(R"({{"seconds":1300,"size":0,"modified":{}}})", modified));
        EXPECT_EQ(store.load(link).has_value(), holds) << modified;
    }
    // A file keeps the exact rule: its own date only.
    writeFile(store.fileURL(video()), R"({"seconds":1300,"size":10,"modified":0})");
    // The size of 10 does match the video, so it is the date alone that rejects this record.
    EXPECT_FALSE(store.load(video()));
}

// A copied DVD is stamped by VIDEO_TS.IFO: a cover or desktop.ini added to its folders keeps the position, a changed
// disc does not.
TEST_F(PlaybackResumeStoreTest, ACopiedDiscKeepsItsPositionWhenItsFolderGainsAFile) {
    const auto disc = folder / "Disc";
    writeFile(disc / "VIDEO_TS" / "VIDEO_TS.IFO", "information");
    writeFile(disc / "VIDEO_TS" / "VTS_01_1.VOB", "video");
    const auto video = VideoURL::file(disc);
    store.record(sample(State::playing, 34, 1200), video, 0);
    // 11 is the length of "information", the content of VIDEO_TS.IFO; neither the VOB nor the
    // folder adds to it.
    EXPECT_EQ(JsonCoding::decode(readFile(store.fileURL(video)))["size"], 11);

    writeFile(disc / "desktop.ini", "[.ShellClassInfo]");
    writeFile(disc / "VIDEO_TS" / "cover.jpg", "a picture");
    test::makeOld(disc);  // whatever the clock's grain, the folders' dates changed
    test::makeOld(disc / "VIDEO_TS");
    EXPECT_EQ(secondsOf(store.resumePosition(video)), 34);

    // This text is 12 bytes against 11, so the change shows in the size whatever the file's date.
    writeFile(disc / "VIDEO_TS" / "VIDEO_TS.IFO", "another disc");
    EXPECT_FALSE(store.load(video));
}

// The library views ask for files and links in one call.
TEST_F(PlaybackResumeStoreTest, ProgressTakesLinksToo) {
    const auto link = VideoURL::link("https://example.invalid/recorded/index.m3u8");
    const auto other = VideoURL::link("https://example.invalid/other/index.m3u8");
    store.record(sample(State::playing, 1200, 3600), link, 0);
    store.record(sample(State::playing, 600, 1200), video(), 0);
    // Naming the vector makes its elements VideoURLs, and the result is keyed by them; the calls
    // given paths get a result keyed by path.
    const auto progress = store.progress(std::vector{link, other, video()});
    // The link without a record is left out of the result rather than reported with a zero
    // position.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress.at(link).seconds, 1200);
    EXPECT_EQ(progress.at(video()).fraction(), 0.5);
}

TEST_F(PlaybackResumeStoreTest, ProgressReportsWatchedAndPositionsOfTenSecondsOrMore) {
    writeFile(folder / "a.mkv", "a");
    writeFile(folder / "b.mkv", "b");
    writeFile(folder / "c.mkv", "c");
    // Saving 1800 without a separate duration yields a watched entry with a fraction of 1.0, as
    // checked below.
    store.save(1800, VideoURL::file(folder / "a.mkv"));
    store.record(sample(State::playing, 900, 1800), VideoURL::file(folder / "b.mkv"), 0);
    // Built by hand because record refuses positions under ten seconds. Size and date are those of
    // the real file, so the record is not stale and only its 5 seconds can keep it out of the
    // progress.
    ResumePosition early;
    early.seconds = 5;
    early.duration = 1800;
    early.size = 1;
    early.modified = PlaybackResumeStore::fileStamp(VideoURL::file(folder / "c.mkv"))->modified;
    store.write(early, VideoURL::file(folder / "c.mkv"));
    const auto progress = store.progress({folder / "a.mkv", folder / "b.mkv", folder / "c.mkv", folder / "none"});
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_TRUE(progress.at(folder / "a.mkv").watched);
    EXPECT_EQ(progress.at(folder / "a.mkv").fraction(), 1.0);
    EXPECT_FALSE(progress.at(folder / "b.mkv").watched);
    EXPECT_EQ(progress.at(folder / "b.mkv").fraction(), 0.5);
}

// A list's progress is read in one go; whatever form a path takes, it finds what `load` finds for it.
TEST_F(PlaybackResumeStoreTest, ProgressOfAListFindsWhatLoadFindsForEveryFormOfPath) {
    std::filesystem::create_directory(folder / "sub");
    // This link leads back to the test folder itself, so sub/up/video.mkv is the same file as
    // video.mkv.
    std::filesystem::create_directory_symlink(folder.path(), folder / "sub" / "up");
    std::filesystem::create_symlink(folder / "video.mkv", folder / "link.mkv");
    writeFile(folder / "stale.mkv", "s");
    writeFile(folder / "damaged.mkv", "d");
    writeFile(folder / "Disc" / "VIDEO_TS" / "VIDEO_TS.IFO", "information");
    store.record(sample(State::playing, 600, 1200), video(), 0);
    store.record(sample(State::playing, 300, 1200), VideoURL::file(folder / "stale.mkv"), 0);
    // Seven bytes in place of one, after the recording, which makes that record stale.
    writeFile(folder / "stale.mkv", "changed");
    store.record(sample(State::playing, 40, 1200), VideoURL::file(folder / "Disc"), 0);
    store.record(sample(State::playing, 50, 1200), VideoURL::file(folder / "damaged.mkv"), 0);
    writeFile(store.fileURL(VideoURL::file(folder / "damaged.mkv")), "{\"seconds\":");

    // The path through "missing" would equal video.mkv if the dots were merely struck out of the
    // text, but that folder does not exist, so nothing is found. sub/up resolves to the test
    // folder, which has no record of its own.
    const std::pair<std::filesystem::path, std::optional<std::int64_t>> cases[] = {
        {folder / "video.mkv", 600},
        {folder / "link.mkv", 600},
        {folder / "sub" / ".." / "video.mkv", 600},
        {folder / "sub" / "up" / "video.mkv", 600},
        {folder.path().string() + "//video.mkv", 600},
        {folder / "missing" / ".." / "video.mkv", std::nullopt},
        {folder / "sub" / "up", std::nullopt},
        {folder / "stale.mkv", std::nullopt},
        {folder / "damaged.mkv", std::nullopt},
        {folder / "Disc", 40},
        {folder / "missing.mkv", std::nullopt},
    };
    std::vector<std::filesystem::path> all;
    for (const auto& [path, seconds] : cases) {
        EXPECT_EQ(secondsOf(store.load(VideoURL::file(path))), seconds) << path;
        const auto alone = store.progress({path});
        // The result is looked up by the path as it was passed in, not by the file it resolves to.
        EXPECT_EQ(alone.contains(path) ? std::optional(alone.at(path).seconds) : std::nullopt, seconds) << path;
        const auto asVideo = store.progress(std::vector{VideoURL::file(path)});
        EXPECT_EQ(asVideo.size(), seconds ? 1U : 0U) << path;
        all.push_back(path);
    }
    // Asked together, the paths must give the same answers as one by one, although several share a
    // record and others are stale, damaged or missing.
    const auto together = store.progress(all);
    for (const auto& [path, seconds] : cases)
        EXPECT_EQ(together.contains(path) ? std::optional(together.at(path).seconds) : std::nullopt, seconds) << path;
    EXPECT_TRUE(PlaybackResumeStore(folder / "no records").progress(all).empty());
}

TEST_F(PlaybackResumeStoreTest, SetWatchedKeepsTheDurationAndFalseRemoves) {
    store.setWatched(false, video());  // nothing there: no error
    store.record(sample(State::playing, 600, 1200), video(), 0);
    // Only the record knows the duration of 1200; marking the video watched moves seconds from 600
    // up to it.
    store.setWatched(true, video());
    EXPECT_EQ(store.load(video())->seconds, 1200);
    EXPECT_TRUE(*store.load(video())->watched);
    // Unwatching deletes the record file instead of storing a false mark, so the old position of
    // 600 does not come back.
    store.setWatched(false, video());
    EXPECT_FALSE(std::filesystem::exists(store.fileURL(video())));
}

TEST_F(PlaybackResumeStoreTest, MoveReplacesTheTargetsRecord) {
    writeFile(folder / "other.mkv", "0123456789");
    const auto other = VideoURL::file(folder / "other.mkv");
    store.record(sample(State::playing, 600, 1200), video(), 0);
    store.record(sample(State::playing, 50, 1200), other, 0);
    store.move(video(), other);
    EXPECT_FALSE(std::filesystem::exists(store.fileURL(video())));
    // Looks at the file's text rather than calling load, so the check does not depend on the date
    // of other.mkv matching the record. The search text relies on the JSON having no spaces.
    EXPECT_EQ(readFile(store.fileURL(other)).find("\"seconds\":600") != std::string::npos, true);
}

// A damaged record reads as absent and is kept for a person, never silently lost under the next write.
TEST_F(PlaybackResumeStoreTest, DamagedRecordIsKeptAsideBeforeItIsReplaced) {
    std::filesystem::create_directories(folder / "history");
    const auto file = store.fileURL(video());
    writeFile(file, "{\"seconds\": 6");
    EXPECT_FALSE(store.load(video()));
    store.record(sample(State::playing, 600, 1200), video(), 0);
    // The damaged text is kept byte for byte under the record's full name with ".damaged" added,
    // while the new record takes the original name.
    EXPECT_EQ(readFile(std::filesystem::path(file.string() + ".damaged")), "{\"seconds\": 6");
    EXPECT_EQ(store.load(video())->seconds, 600);
}

TEST(ResumePosition, DecodingNeedsTheThreeRequiredKeysAndIgnoresOthers) {
    EXPECT_TRUE(ResumePosition::decoded(R"({"seconds":1,"size":2,"modified":3.5,"extra":true})"));
    EXPECT_FALSE(ResumePosition::decoded(R"({"seconds":1,"size":2})"));
    EXPECT_FALSE(ResumePosition::decoded(R"({"seconds":"1","size":2,"modified":3})"));
    EXPECT_FALSE(ResumePosition::decoded(R"([1,2,3])"));
    // A quarter of a second is exact in binary, so the date survives the trip through a JSON
    // number. The last date is 2001-01-01, which tests a value that counts as zero in the file.
    const ResumePosition record{
        600,          1200,
        10,           WallTime(std::chrono::seconds(1'700'000'000) + std::chrono::milliseconds(250)),
        std::nullopt, WallTime(std::chrono::seconds(978'307'200))};
    EXPECT_EQ(ResumePosition::decoded(record.encoded()), record);
}

// Records as the store writes them are read without a JSON tree; every other spelling reads as the JSON decoder
// reads it: the same record, or none.
TEST(ResumePosition, RecordsAsWrittenAndInOtherSpellingsDecodeAsJSON) {
    const WallTime date(std::chrono::seconds(1'700'000'000) + std::chrono::milliseconds(250));
    // The 64-bit limits would be changed by a detour through a double, so they show that whole
    // numbers are read as integers. An absent watched mark and a false one must also stay
    // distinct.
    const ResumePosition written[] = {
        {0, std::nullopt, 0, WallTime{}, std::nullopt, std::nullopt},
        {1200, 1200, 4'000'000'000'000, date, true, date},
        {-5, -1, -7, WallTime(std::chrono::seconds(-978'307'200)), false, std::nullopt},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), 1, date, true, date},
    };
    for (const auto& record : written)
        EXPECT_EQ(ResumePosition::decoded(record.encoded()), record) << record.encoded();

    // Whole values count however they are spelled, so 7.0 and 7e0 are 7 while 7.5 is refused. A
    // repeated key takes its last value, an escaped key name is still recognised, and null in an
    // optional field reads as absent. -9223372036854775808 is the lowest value that fits,
    // 9223372036854775808 is one above the highest, and 1e999 is beyond a double.
    const std::pair<const char*, std::optional<std::int64_t>> spellings[] = {
        {R"({"modified":2,"seconds":7,"size":1})", 7},
        {R"({"seconds":7,"size":1,"modified":2})", 7},
        {R"( {"modified":2,"seconds":7,"size":1})", 7},
        {R"({"modified":2,"seconds":7.0,"size":1})", 7},
        {R"({"modified":2,"seconds":7e0,"size":1})", 7},
        {R"({"modified":2,"seconds":-0,"size":1})", 0},
        {R"({"modified":2,"seconds":-9223372036854775808,"size":1})", std::numeric_limits<std::int64_t>::min()},
        {R"({"modified":2,"seconds":7,"size":1,"seconds":8})", 8},
        {R"({"modified":2,"s\u0065conds":7,"size":1})", 7},
        {R"({"duration":null,"modified":2,"seconds":7,"size":1,"updated":null,"watched":null})", 7},
        {R"({"modified":2,"seconds":7.5,"size":1})", std::nullopt},
        {R"({"modified":2,"seconds":07,"size":1})", std::nullopt},
        {R"({"modified":2,"seconds":-,"size":1})", std::nullopt},
        {R"({"modified":2,"seconds":9223372036854775808,"size":1})", std::nullopt},
        {R"({"modified":1e999,"seconds":7,"size":1})", std::nullopt},
        {R"({"modified":"2","seconds":7,"size":1})", std::nullopt},
        {R"({"modified":2,"seconds":7,"size":1,"watched":tru})", std::nullopt},
        {R"({"modified":2,"seconds":7,"size":1,})", std::nullopt},
        {R"({"modified":2,"seconds":7,"size":1}x)", std::nullopt},
        {R"({"modified":2,"seconds":7})", std::nullopt},
    };
    for (const auto& [text, seconds] : spellings)
        EXPECT_EQ(secondsOf(ResumePosition::decoded(text)), seconds) << text;
}

// A killed save leaves a temporary file beside the records; the next store over the folder removes it.
TEST_F(PlaybackResumeStoreTest, ANewStoreRemovesWhatKilledSavesLeft) {
    store.record(sample(State::playing, 600, 1200), video(), 0);
    const auto record = store.fileURL(video());
    // Takes the shape of a save's temporary name: a dot, the record's file name, sixteen
    // hexadecimal digits and ".tmp".
    const auto leftover = folder / "history" / ("." + record.filename().string() + ".0123456789abcdef.tmp");
    writeFile(leftover, "{\"seconds\":");
    // Aged before the new store opens, so the test speaks only for old leftovers and not for a
    // recent file that a save might still be writing.
    test::makeOld(leftover);
    // Constructing the store is enough to clear the folder; no other call comes before the check.
    const PlaybackResumeStore restarted(folder / "history", clock);
    EXPECT_FALSE(std::filesystem::exists(leftover));
    // The clearing must spare the real record, whose name is contained in the leftover's.
    EXPECT_EQ(secondsOf(restarted.load(video())), 600);
}

}  // namespace
}  // namespace vistagon
