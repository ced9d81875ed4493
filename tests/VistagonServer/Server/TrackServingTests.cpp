/*
 * Checks how track information is read, cached and turned into a serving plan, subtitle text or a
 * byte stream. Most cases work on copies of a small generated video in a temporary folder, where
 * file and folder dates are set by hand because cached answers are keyed on them. Stored choices
 * feed into each plan, and embedded subtitles come from an FFmpeg run that concurrent requests
 * share. The streaming cases need none of that state: they send a byte range to a recording
 * writer, with an optional patch laid over the bytes.
 */
#include "VistagonServer/Server/TrackServing.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "VistagonServer/Conversion/FFmpeg.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "tests/VistagonServer/Media/DVDFixture.h"
#include "tests/fakes/RecordingBodyWriter.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One video, English and German AC-3, one English text subtitle track: made once for the whole file.
const fs::path& servingFixture() {
    static const fs::path movie = [] {
        const auto srt = test::fixtureFolder() / "serving-input.srt";
        test::writeFile(srt, "1\n00:00:00,000 --> 00:00:00,500\nInside\n");
        // The maps fix the track order that the tests index by: video, English audio, German
        // audio, subtitles. English is therefore the default audio track, and choosing German
        // needs a reordered header.
        return test::ffmpegFixture("serving.mkv", {"-f",
                                                   "lavfi",
                                                   "-i",
                                                   "color=black:size=64x48:rate=10:duration=1",
                                                   "-f",
                                                   "lavfi",
                                                   "-i",
                                                   "sine=frequency=440:duration=1",
                                                   "-f",
                                                   "lavfi",
                                                   "-i",
                                                   "sine=frequency=880:duration=1",
                                                   "-i",
                                                   srt.string(),
                                                   "-map",
                                                   "0",
                                                   "-map",
                                                   "1",
                                                   "-map",
                                                   "2",
                                                   "-map",
                                                   "3",
                                                   "-c:v",
                                                   "mpeg4",
                                                   "-c:a",
                                                   "ac3",
                                                   "-c:s",
                                                   "srt",
                                                   "-metadata:s:a:0",
                                                   "language=eng",
                                                   "-metadata:s:a:1",
                                                   "language=ger",
                                                   "-metadata:s:s:0",
                                                   "language=eng"});
    }();
    return movie;
}

// Works on folders as well as files. Writing a file changes its date, and adding or removing one
// changes the folder's, so tests call this after such a step to decide whether the cache sees a
// new version.
void setModified(const fs::path& path, fs::file_time_type time) { fs::last_write_time(path, time); }

// Gives each test an empty folder with its own choices and caches. The members build on each other
// in the order they are declared: the choices live in the folder, and serving reads the choices.
class TrackServingTest : public testing::Test {
protected:
    // Copying into the folder changes the folder's date, so a test that pins that date has to do
    // so after this call.
    fs::path video(const std::string& name = "Movie.mkv") {
        const auto path = folder / name;
        fs::copy_file(servingFixture(), path, fs::copy_options::overwrite_existing);
        return path;
    }
    Movie movie(const fs::path& file) { return Movie::make(file).value(); }

    // Runs one coroutine to its end on a context of its own, so that tests can call asynchronous
    // methods like plain functions. An exception from the coroutine comes out here, which the test
    // of a missing FFmpeg relies on.
    template <typename T>
    T run(asio::awaitable<T> operation) {
        asio::io_context context;
        return test::runAwaitable(context, std::move(operation));
    }

    test::TemporaryFolder folder;
    TrackChoices choices{folder / "TrackChoices.json"};
    TrackServing serving{choices};
};

TEST_F(TrackServingTest, AnAbsentHeaderIsKeptUntilTheFileChanges) {
    const auto file = folder / "Movie.mkv";
    const auto real = test::readFile(servingFixture());
    // The junk has exactly the size of the real video. When the real bytes replace it later, only
    // the date can reveal the change.
    test::writeFile(file, std::string(real.size(), 'x'));
    test::writeFile(folder / "Movie.en.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    // A date well in the past leaves room for later steps of 10 s and cannot coincide with the
    // date a fresh write sets.
    const auto then = fs::file_time_type::clock::now() - 100s;
    setModified(file, then);

    EXPECT_EQ(serving.header(file), std::nullopt);
    const auto tracks = serving.tracks(file);
    EXPECT_TRUE(tracks.audio.empty());
    ASSERT_EQ(tracks.subtitles.size(), 1U);  // the subtitle file is listed all the same
    EXPECT_EQ(tracks.subtitles[0].language, "eng");

    // Same size and date: the cached answer stands, the file is not read again.
    test::writeFile(file, real);
    // The write has just moved the date to now; without setting it back, the file would count as a
    // new version and be read.
    setModified(file, then);
    EXPECT_EQ(serving.header(file), std::nullopt);

    // The content is the same as a moment ago. Moving the date alone makes the header readable, so
    // a failed reading is kept no longer than a successful one.
    setModified(file, then + 10s);
    const auto header = serving.header(file);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->audioTracks().size(), 2U);
    EXPECT_EQ(header->subtitleTracks().size(), 1U);
}

TEST_F(TrackServingTest, SubtitleFilesAreSearchedAgainWhenTheFolderChanges) {
    const auto file = video();
    const auto then = fs::file_time_type::clock::now() - 100s;
    // Set after video(), whose copy would otherwise leave the folder dated now.
    setModified(folder.path(), then);
    EXPECT_TRUE(serving.externalTracks(file).empty());

    test::writeFile(folder / "Movie.en.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    setModified(folder.path(), then);  // the folder's date is the key: unchanged, so still the cached list
    EXPECT_TRUE(serving.externalTracks(file).empty());

    setModified(folder.path(), then + 10s);
    const auto external = serving.externalTracks(file);
    ASSERT_EQ(external.size(), 1U);
    // Tracks from subtitle files are numbered from 10000, apart from the numbers of the tracks
    // inside the video.
    EXPECT_EQ(external[0].track.number, 10000);
    EXPECT_EQ(external[0].file.filename(), "Movie.en.srt");
    const auto tracks = serving.tracks(file);
    // The embedded track comes first and the subtitle file after it, so the file is at index 1.
    // externalFile() leads from such a track back to its path.
    ASSERT_EQ(tracks.subtitles.size(), 2U);
    EXPECT_EQ(tracks.subtitles[1].codec, "EXTERNAL/SRT");
    EXPECT_EQ(tracks.externalFile(tracks.subtitles[1]), folder / "Movie.en.srt");
}

TEST_F(TrackServingTest, OneListingOfAFolderServesAllItsVideosUntilTheFolderChanges) {
    const auto first = video("First.mkv");
    const auto second = video("Second.mkv");
    const auto then = fs::file_time_type::clock::now() - 100s;
    setModified(folder.path(), then);
    EXPECT_TRUE(serving.externalTracks(first).empty());

    // Same folder version: the second video is matched against the listing the first one made.
    test::writeFile(folder / "Second.en.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    setModified(folder.path(), then);
    // Second.en.srt exists by now, but this video is asked about for the first time. An empty
    // answer proves that the listing is kept for the folder and not for each video.
    EXPECT_TRUE(serving.externalTracks(second).empty());

    test::writeFile(folder / "First.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    setModified(folder.path(), then + 10s);
    const auto firstExternal = serving.externalTracks(first);
    ASSERT_EQ(firstExternal.size(), 1U);
    EXPECT_EQ(firstExternal[0].file.filename(), "First.srt");
    const auto secondExternal = serving.externalTracks(second);
    ASSERT_EQ(secondExternal.size(), 1U);
    // The language comes from the en in the file name, since the text of the file names none.
    EXPECT_EQ(secondExternal[0].track.language, "eng");

    fs::remove(folder / "First.srt");
    setModified(folder.path(), then + 20s);
    // Made after the folder's last change, so it sees the version without First.srt.
    TrackServing::Request request(serving);
    // This video still has its embedded English track. Without a choice for it that track does not
    // count, so removing the subtitle file leaves nothing to offer.
    EXPECT_FALSE(request.plan(movie(first), {}).hasSubtitles);
    EXPECT_TRUE(request.plan(movie(second), {}).hasSubtitles);
}

// A request looks at the later videos of a folder by their names in it: each is planned for its own present version,
// as a new server would plan it, a replaced one probed again and a removed one planned as unreadable.
TEST_F(TrackServingTest, EachVideoOfAFolderIsPlannedForItsOwnVersion) {
    const auto first = video("First.mkv");
    const auto second = video("Second.mkv");
    const auto third = folder / "Third.mkv";
    test::writeFile(third, "not a video");
    const std::vector<Movie> movies{movie(first), movie(second), movie(third)};
    // Uses a TrackServing with empty caches as the measure of what is right. The long-lived one
    // must give the same plan for each video, whatever it remembers from earlier calls. Both read
    // the same choices, so a difference can only come from stale knowledge.
    const auto expectPlannedAfresh = [&](const char* when) {
        TrackServing::Request request(serving);
        TrackServing fresh(choices);
        for (const auto& each : movies)
            EXPECT_EQ(request.plan(each, {}), fresh.plan(each, {})) << when << ": " << each.file;
    };
    // Guards the comparisons below: if a readable and an unreadable video had equal plans, a stale
    // plan would go unnoticed.
    ASSERT_NE(serving.plan(movies[1], {}), serving.plan(movies[2], {})) << "a header changes the plan";
    expectPlannedAfresh("at first");

    // The two videos swap roles, readable to unreadable and back, so a stale answer shows in both
    // directions.
    test::writeFile(second, "not a video either");
    fs::copy_file(servingFixture(), third, fs::copy_options::overwrite_existing);
    expectPlannedAfresh("replaced");

    // The list still holds the Movie made while the file existed, so the plan must come from the
    // disk as it is now and not from that record.
    fs::remove(third);
    expectPlannedAfresh("removed");
}

// The plan from what is known is the full plan once the video and its folder were planned, and nothing for a new
// version of either, for a file that may be a disc, or before the first plan.
TEST_F(TrackServingTest, AKnownPlanIsThePlanForTheVersionsItWasMadeFor) {
    const auto file = video();
    const auto version = FileVersion::of(file).value();
    // Each step here makes a new Request, so whatever knownPlan() finds must have been left in
    // serving by an earlier plan and not in the request itself.
    EXPECT_FALSE(TrackServing::Request(serving).knownPlan(movie(file), {}, version));
    const auto full = TrackServing::Request(serving).plan(movie(file), {}, version);
    const auto known = TrackServing::Request(serving).knownPlan(movie(file), {}, version);
    ASSERT_TRUE(known);
    EXPECT_EQ(known->served.mime, full.served.mime);
    EXPECT_EQ(known->hasSubtitles, full.hasSubtitles);
    EXPECT_EQ(known->patch.has_value(), full.patch.has_value());

    auto changed = version;
    // The size stays the same; the smallest step of the date is enough to make the version
    // unknown.
    changed.modified += 1;
    EXPECT_FALSE(TrackServing::Request(serving).knownPlan(movie(file), {}, changed));
    test::writeFile(folder / "Movie.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    // Ten seconds ahead surely differs from the date the folder had when the plan was made, even
    // if the clock is coarse.
    setModified(folder.path(), fs::file_time_type::clock::now() + 10s);
    EXPECT_FALSE(TrackServing::Request(serving).knownPlan(movie(file), {}, version)) << "the folder changed";
    // A full plan looks at the new folder version and finds the subtitle file. That also refreshes
    // what is known, so the next line succeeds with the unchanged file version.
    EXPECT_TRUE(TrackServing::Request(serving).plan(movie(file), {}, version).hasSubtitles);
    EXPECT_TRUE(TrackServing::Request(serving).knownPlan(movie(file), {}, version));

    const auto disc = folder / "Disc";
    fs::create_directory(disc);
    // The version passed is one that was planned, yet a directory still gets no known plan,
    // because it may be a disc.
    EXPECT_FALSE(TrackServing::Request(serving).knownPlan(Movie{disc, std::nullopt, "", 0}, {}, version));
}

TEST_F(TrackServingTest, EveryRequestSeesTheChoicesAsTheyAreNow) {
    const auto file = video();
    // The default audio track is already the first one, so the header needs no patch.
    EXPECT_FALSE(serving.plan(movie(file), {}).patch);  // nothing stored yet

    TrackChoice choice;
    choice.audio = TrackKey(serving.header(file)->audioTracks()[1]);
    choices.save(choice, TrackScope::file, file);
    // Nothing tells serving about the save. A plan made from cached header data must still read
    // the choice anew, both directly and through a Request.
    EXPECT_TRUE(serving.plan(movie(file), {}).patch);
    TrackServing::Request request(serving);
    EXPECT_TRUE(request.plan(movie(file), {}).patch);
}

TEST_F(TrackServingTest, CopiedDVDsUseTheTitleOfAFileChoiceOnly) {
    // Missing tools fail the test instead of skipping it, so the disc cases cannot drop out
    // unnoticed.
    if (const auto missing = test::dvdFixtureMissingTools(); !missing.empty())
        FAIL() << missing;
    const auto& dvd = test::dvdFixture();
    const auto disc = folder / "Disc";
    fs::copy(dvd.folder, disc, fs::copy_options::recursive);
    // Named to match the disc, so its absence from the track list below is due to the disc and not
    // to the name.
    test::writeFile(folder / "Disc.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n");

    // A copied folder and a disc image must give the same results.
    for (const auto& path : {disc, dvd.image}) {
        const auto main = serving.header(path);
        // Both the header and its title are dereferenced below, so the test stops here if either
        // is missing.
        ASSERT_TRUE(main && main->dvdTitle) << path;
        EXPECT_EQ(main->dvdTitle->number, 1);
        EXPECT_EQ(main->tracks.front(), TrackServing::dvdVideoTrack());
        EXPECT_EQ(main->audioTracks(), main->dvdTitle->audio);
        EXPECT_EQ(main->duration, main->dvdTitle->duration);
        const auto tracks = serving.tracks(path);
        EXPECT_EQ(tracks.titles.size(), 2U);
        EXPECT_TRUE(tracks.externalFiles.empty());  // no subtitle files for a disc
    }

    // Title 2 stored for the folder leaves title 1 in use; stored for the disc itself, it takes
    // effect. A title number has a meaning only within one disc.
    TrackChoice second;
    second.title = 2;
    choices.save(second, TrackScope::folder, disc);
    EXPECT_EQ(serving.header(disc)->dvdTitle->number, 1);
    choices.save(second, TrackScope::file, disc);
    EXPECT_EQ(serving.header(disc)->dvdTitle->number, 2);

    // A video extension is never a disc, even when nothing else reads it.
    for (const auto* name : {"Disc.avi", "Disc.ts"}) {
        fs::copy(dvd.folder, folder / name, fs::copy_options::recursive);
        // Shows that the copy is a readable disc. The missing header in the next line is therefore
        // caused by the extension alone.
        ASSERT_TRUE(DVDVideo::load(folder / name)) << name;
        EXPECT_EQ(serving.header(folder / name), std::nullopt) << name;
    }
}

TEST_F(TrackServingTest, SubtitleBytesFollowTheSelection) {
    const auto file = video();
    // Dated back, so the new subtitle file below surely changes the folder's date.
    setModified(folder.path(), fs::file_time_type::clock::now() - 100s);
    EXPECT_EQ(run(serving.subtitles(movie(file))), std::nullopt);  // embedded tracks are not automatic

    test::writeFile(folder / "Movie.en.srt", "English file");
    EXPECT_EQ(run(serving.subtitles(movie(file))), "English file");
    // The path is given by the same selection as the text, so both must name the same file.
    EXPECT_EQ(serving.subtitleFile(movie(file)), folder / "Movie.en.srt");

    // The sibling of the same name comes first; UTF-16 with a mark arrives as UTF-8.
    test::writeFile(folder / "Movie.srt", std::string("\xFF\xFE"
                                                      "S\0i\0b\0",
                                                      8));
    EXPECT_EQ(run(serving.subtitles(movie(file))), "Sib");

    // The English file is last because the sibling without a language comes before it. A choice of
    // it must override that order.
    const auto englishFile = serving.tracks(file).subtitles.back();
    ASSERT_TRUE(englishFile.isExternal());
    TrackChoice choice;
    choice.subtitles = TrackKey(englishFile);
    choices.save(choice, TrackScope::file, file);
    EXPECT_EQ(run(serving.subtitles(movie(file))), "English file");

    choice.subtitles = TrackChoice::Off{};
    // The file's own choice from the step before still named the English file. Saving for the
    // folder afterwards makes Off apply to this video as well.
    choices.save(choice, TrackScope::folder, file);
    EXPECT_EQ(run(serving.subtitles(movie(file))), std::nullopt);
    EXPECT_FALSE(serving.plan(movie(file), {}).hasSubtitles);
}

TEST_F(TrackServingTest, TheAudioTrackIsTheChosenOneElseTheFirst) {
    const auto file = video();
    // Returns the header together with the track, so a caller can use both from one reading.
    const auto [header, first] = serving.audioTrack(file);
    ASSERT_TRUE(header && first);
    EXPECT_EQ(first->language, "eng");

    TrackChoice choice;
    choice.audio = TrackKey(99, "fra", std::nullopt, "A_DTS");  // designates no track
    choices.save(choice, TrackScope::file, file);
    // A stored key that matches nothing falls back to the first track and not to no audio.
    EXPECT_EQ(serving.audioTrack(file).second, first);

    choice.audio = TrackKey(header->audioTracks()[1]);
    choices.save(choice, TrackScope::file, file);
    EXPECT_EQ(serving.audioTrack(file).second->language, "ger");
    // The second track is served first by a patch of the Matroska header.
    const auto plan = serving.plan(movie(file), {});
    EXPECT_TRUE(plan.patch);
    EXPECT_EQ(plan.served.mime, "video/x-matroska");

    // A file that does not exist yields a plan with an empty type and size 0 and throws nothing,
    // so callers have to look at the type.
    const auto unknown = serving.planForFile(folder / "Missing.mkv", {});
    EXPECT_EQ(unknown.served.mime, "");
    EXPECT_EQ(unknown.served.size, 0);
}

// A stand-in FFmpeg that counts its runs, takes a moment, and fails while a marker file exists.
class ExtractionTest : public TrackServingTest {
protected:
    // The script records its run before it sleeps or fails, so failed runs are counted too. The
    // sleep of 0.2 s keeps the first run going while the second request arrives; without it the
    // two might not overlap. It ignores its arguments and prints the same cue each time.
    ExtractionTest() {
        test::writeFile(script, "#!/bin/sh\necho run >> '" + (folder / "runs").string()
                                    + "'\nsleep 0.2\n"
                                      "if [ -e '"
                                    + failMarker.string()
                                    + "' ]; then exit 1; fi\n"
                                      "printf '1\\n00:00:01,000 --> 00:00:02,000\\nHi\\n'\n");
        ::chmod(script.c_str(), 0755);
    }
    // One line is one run. Before the first run the record does not exist, which counts as 0.
    std::size_t runs() {
        const auto text = fs::exists(folder / "runs") ? test::readFile(folder / "runs") : "";
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    // Two requests at once from two threads.
    std::vector<std::string> requestTwice(const Movie& video) {
        asio::thread_pool pool(2);
        std::vector<std::future<std::string>> results;
        for (int index = 0; index < 2; ++index) {
            // Shared with the completion handler, so the promise lives on after this turn of the
            // loop until the coroutine ends.
            auto promise = std::make_shared<std::promise<std::string>>();
            results.push_back(promise->get_future());
            asio::co_spawn(pool, serving.subtitles(video),
                           [promise](std::exception_ptr error, std::optional<std::string> text) {
                               promise->set_value(error ? "failed" : text.value_or("none"));
                           });
        }
        std::vector<std::string> texts;
        for (auto& result : results)
            texts.push_back(result.wait_for(60s) == std::future_status::ready ? result.get() : "timed out");
        // Waits for the pool's threads, so no coroutine from this call is still using serving when
        // the function returns.
        pool.join();
        return texts;
    }

    // The paths are set before the constructor body writes the script to them. The location
    // follows because it is built from the script's path, and it applies for as long as the
    // fixture lives.
    fs::path script = folder / "ffmpeg";
    fs::path failMarker = folder / "fail";
    FFmpeg::ScopedLocation location{script};
};

TEST_F(ExtractionTest, ConcurrentRequestsShareOneRunAndAFailureIsTriedAgain) {
    const auto file = video();
    TrackChoice choice;
    choice.subtitles = TrackKey(serving.header(file)->subtitleTracks().at(0));
    choices.save(choice, TrackScope::file, file);
    const auto srt = std::string("1\n00:00:01,000 --> 00:00:02,000\nHi\n");

    test::writeFile(failMarker, "");
    // Both requests get the failure of the one run; the second neither starts its own nor waits
    // forever.
    EXPECT_EQ(requestTwice(movie(file)), std::vector<std::string>(2, "failed"));
    EXPECT_EQ(runs(), 1U);

    fs::remove(failMarker);
    // The failure was not kept, so a second run starts and again serves both requests, bringing
    // the count from 1 to 2.
    EXPECT_EQ(requestTwice(movie(file)), std::vector<std::string>(2, srt));
    EXPECT_EQ(runs(), 2U);
    // Preparing and then asking leaves the count at 2: the text of the successful run is used for
    // both.
    run(serving.prepareSubtitles(file));  // kept for this version of the file
    EXPECT_EQ(run(serving.subtitles(movie(file))), srt);
    EXPECT_EQ(runs(), 2U);

    // A new version of the file is extracted again.
    setModified(file, fs::last_write_time(file) + 10s);
    run(serving.prepareSubtitles(file));
    EXPECT_EQ(runs(), 3U);
}

TEST_F(ExtractionTest, WithoutFFmpegEmbeddedSubtitlesFailWithTheSentence) {
    const auto file = video();
    // The configured location still points at the script, which no longer exists. The header is
    // read after this, which shows that listing tracks does not need FFmpeg.
    fs::remove(script);
    const auto track = serving.header(file)->subtitleTracks().at(0);
    try {
        run(serving.extractionTask(track, file));
        // Reached only if nothing was thrown; without it a silent success would pass the test.
        ADD_FAILURE() << "no error";
    } catch (const SubtitleError& error) {
        EXPECT_STREQ(error.what(),
                     "Embedded subtitles need FFmpeg. Vistagon\u2019s copy of FFmpeg is missing. Reinstall Vistagon.");
    }
}

// Streaming a byte range with a header patch.

struct StreamResult {
    // One entry for each write that succeeded, so the tests can check the sizes of the chunks as
    // well as their content.
    std::vector<std::string> chunks;
    // A counter and not a flag, because running the completion twice would be as wrong as not
    // running it.
    int completions = 0;
    std::string error;
};

// Streams the range from first to last, both included, and reports an exception as text. An empty
// error means success. With failAtWrite set to 1, the first write succeeds and the second fails,
// as writes are counted from 0.
StreamResult stream(const fs::path& file, std::int64_t first, std::int64_t last,
                    std::optional<MatroskaTrackOrder::Patch> patch, std::optional<std::size_t> failAtWrite = {}) {
    test::RecordingBodyWriter writer;
    writer.failAtWrite = failAtWrite;
    StreamResult result;
    asio::io_context context;
    try {
        test::runAwaitable(context, TrackServing::streamFile(file, first, last, std::move(patch), writer,
                                                             [&] { ++result.completions; }));
    } catch (const std::exception& error) {
        result.error = error.what();
    }
    // Copied after the catch, so the chunks written before a failure are still reported.
    result.chunks = writer.chunks;
    return result;
}

std::string joined(const std::vector<std::string>& chunks) {
    std::string all;
    for (const auto& chunk : chunks)
        all += chunk;
    return all;
}

TEST(TrackServingStream, PatchedRanges) {
    test::TemporaryFolder folder;
    const auto file = folder / "file.bin";
    std::string bytes(300, '\0');
    // Letters repeat every 26 bytes, so a range read from a slightly wrong offset gives different
    // text.
    for (std::size_t index = 0; index < bytes.size(); ++index)
        bytes[index] = static_cast<char>('a' + index % 26);
    test::writeFile(file, bytes);
    // Covers bytes 50 to 149 of the file with the values 0 to 99, so a patch byte's value is its
    // offset within the patch.
    MatroskaTrackOrder::Patch patch{50, std::vector<std::uint8_t>(100)};
    for (std::size_t index = 0; index < 100; ++index)
        patch.data[index] = static_cast<std::uint8_t>(index);
    const std::string patchBytes(patch.data.begin(), patch.data.end());

    struct Case {
        std::int64_t first, last;
        std::optional<MatroskaTrackOrder::Patch> patch;
        std::string expected;
    };
    // In the first case bytes 0 to 49 come from the file and 50 to 99 from the start of the patch.
    // In the second, byte 120 is patch offset 120 - 50 = 70; the remaining 30 patch bytes are
    // followed by 50 file bytes from 150. The INT64_MAX case must give one byte, which requires
    // that the end is cut to the file's size without adding to last first.
    const std::vector<Case> cases = {
        {0, 99, patch, bytes.substr(0, 50) + patchBytes.substr(0, 50)},
        {120, 199, patch, patchBytes.substr(70) + bytes.substr(150, 50)},
        {0, 299, std::nullopt, bytes},
        {250, 10'000, patch, bytes.substr(250)},  // stops at the end of the file
        {400, 500, patch, ""},                    // starts past it
        {10, 9, patch, ""},                       // last below first
        {299, INT64_MAX, patch, bytes.substr(299)},
    };
    for (const auto& c : cases) {
        const auto result = stream(file, c.first, c.last, c.patch);
        EXPECT_EQ(joined(result.chunks), c.expected) << c.first << "–" << c.last;
        // These ranges are far smaller than a chunk, so one write is enough. An empty range may
        // make none, but its completion still runs once.
        EXPECT_LE(result.chunks.size(), 1U);
        EXPECT_EQ(result.completions, 1);
        EXPECT_EQ(result.error, "");
    }
}

TEST(TrackServingStream, ChunksOfOneMebibyteAndFailures) {
    test::TemporaryFolder folder;
    const auto file = folder / "large.bin";
    // The 10 extra bytes lie beyond the first range below, so they would show up as a sixth chunk
    // if the end were misjudged.
    std::string bytes(5 * TrackServing::chunkSize + 10, 'v');
    test::writeFile(file, bytes);
    // A patch across the first chunk boundary is split between the two chunks.
    MatroskaTrackOrder::Patch patch{TrackServing::chunkSize - 2, {'P', 'Q', 'R', 'S'}};
    auto result = stream(file, 0, 5 * TrackServing::chunkSize - 1, patch);
    ASSERT_EQ(result.chunks.size(), 5U);
    for (const auto& chunk : result.chunks)
        EXPECT_EQ(chunk.size(), static_cast<std::size_t>(TrackServing::chunkSize));
    EXPECT_EQ(result.chunks[0].substr(result.chunks[0].size() - 3), "vPQ");
    EXPECT_EQ(result.chunks[1].substr(0, 3), "RSv");
    EXPECT_EQ(result.completions, 1);

    // The range is one byte longer than five chunks, but the second write fails. Only the first
    // chunk is recorded, the error reaches the caller, and the completion runs all the same.
    result = stream(file, 0, 5 * TrackServing::chunkSize, std::nullopt, 1);
    EXPECT_EQ(result.chunks.size(), 1U);
    EXPECT_EQ(result.completions, 1);
    EXPECT_NE(result.error, "");

    // A file that cannot be opened and a negative start both fail before anything is written, and
    // the completion is still owed.
    for (const auto& [path, first] :
         {std::pair{folder / "missing.bin", std::int64_t{0}}, std::pair{file, std::int64_t{-1}}}) {
        result = stream(path, first, 10, std::nullopt);
        EXPECT_TRUE(result.chunks.empty());
        EXPECT_EQ(result.completions, 1);
        EXPECT_NE(result.error, "") << path;
    }

    // Dropped before it ever ran: the completion still runs once.
    int completions = 0;
    test::RecordingBodyWriter writer;
    {
        // The coroutine is created but not awaited, and leaving the block destroys it. The
        // completion therefore has to be tied to the coroutine's lifetime, not to its body being
        // run.
        auto dropped = TrackServing::streamFile(file, 0, 10, std::nullopt, writer, [&] { ++completions; });
    }
    EXPECT_EQ(completions, 1);
}

}  // namespace
}  // namespace vistagon
