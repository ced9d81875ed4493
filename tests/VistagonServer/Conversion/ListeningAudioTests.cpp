// The listening command lines for files, copied DVDs and links, the start offset of a request, and which of them a
// listener's sound gets, with a script standing in for FFmpeg that answers with what it was given.
#include "VistagonServer/Conversion/ListeningAudio.h"

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/Http/HttpError.h"
#include "Platform/Log.h"
#include "VistagonServer/Conversion/FFmpeg.h"
#include "tests/fakes/RecordingBodyWriter.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;

// The tail shared by the expected commands: no picture or subtitles, two channels at 48000 Hz, raw
// 16-bit samples on standard output. One second of sound is therefore 48000 * 2 * 2 = 192000
// bytes, the rate behind the 2.5 s in the log test below.
const Arguments output = {"-vn", "-sn", "-ac", "2", "-ar", "48000", "-c:a", "pcm_s16le", "-f", "s16le", "pipe:1"};

// FFmpeg applies options to the file named after them, so these have to follow the input and stand
// before pipe:1. The list is taken by value, which leaves the caller's head reusable.
Arguments withOutput(Arguments input) {
    input.insert(input.end(), output.begin(), output.end());
    return input;
}

// The two numbers serve different commands: a file's stream is mapped by ordinal (0:a:2), a disc
// title's by number (0:i:0x80). Giving them different values shows which one was used.
MediaTrack listeningTrack(std::int64_t number, std::int64_t ordinal) {
    MediaTrack track;
    track.kind = MediaTrack::Kind::audio;
    track.number = number;
    track.ordinal = ordinal;
    return track;
}

// Two cells of 10 s and 4096 bytes each, the first beginning at `firstCellTime`, read from one file.
DVDVideo::Title twoCellTitle(const fs::path& file, double firstCellTime = 0) {
    DVDVideo::Title title;
    title.number = 1;
    title.duration = 20;
    // The first cell ends at 10 s whatever its beginning, so firstCellTime = 2 leaves it 8 s long
    // and puts the times from 0 to 2 before any cell.
    title.cells = {{firstCellTime, 10 - firstCellTime, 0, 4096}, {10, 10, 4096, 4096}};
    // One piece of 8192 bytes covers both cells, so the second cell begins in the middle of the
    // file.
    title.pieces = {{file, 0, 8192, 0}};
    return title;
}

// The place of -ss decides how FFmpeg reaches the start. The choice is made on the exact number,
// not on its printed form: 2.9999 and 3 both print as 3.000 but give different commands.
TEST(ListeningAudioArguments, FilesAreCutBelowThreeSecondsAndSoughtFromThere) {
    struct Case {
        double start;
        std::optional<MediaTrack> track;
        Arguments expected;
    };
    const auto input = FFmpeg::inputName("/Videos/Film.mkv");
    ASSERT_EQ(input, "file:/Videos/Film.mkv");
    const Arguments head = {"-nostdin", "-v", "error", "-protocol_whitelist", "file,pipe"};
    // With -ss after the input, FFmpeg decodes from the beginning and drops the sound before the
    // start.
    const auto cut = [&](std::string seconds, std::string map) {
        auto arguments = head;
        arguments.insert(arguments.end(), {"-i", input, "-ss", seconds, "-map", map});
        return withOutput(arguments);
    };
    // With -ss before the input, FFmpeg seeks in the file first, so a late start need not decode
    // what comes before it.
    const auto sought = [&](std::string seconds, std::string map) {
        auto arguments = head;
        arguments.insert(arguments.end(), {"-ss", seconds, "-i", input, "-map", map});
        return withOutput(arguments);
    };
    for (const auto& [start, track, expected] : std::vector<Case>{
             {0, std::nullopt, cut("0.000", "0:a:0")},
             {2.5, listeningTrack(3, 2), cut("2.500", "0:a:2")},
             // Still decoded from the beginning, though it prints as 3 s.
             {2.9999, std::nullopt, cut("3.000", "0:a:0")},
             {3, std::nullopt, sought("3.000", "0:a:0")},
             {125.9, listeningTrack(2, 1), sought("125.900", "0:a:1")},
         }) {
        SCOPED_TRACE(start);
        EXPECT_EQ(ListeningAudio::fileArguments("/Videos/Film.mkv", track, start), expected);
    }
}

// Without the file: prefix FFmpeg would read the text before a colon as a protocol. The name -i
// checks that one looking like an option is still part of the path.
TEST(ListeningAudioArguments, AFileNameIsNeverTakenForAProtocol) {
    for (const auto* name : {"concat:a.mkv|b.mkv", "http:clip.mkv", "-i"}) {
        const auto arguments = ListeningAudio::fileArguments(fs::path("/Videos") / name, std::nullopt, 0);
        // Index 6 is the input only because the start is 0. From 3 s on, -ss and its seconds come
        // before -i, and index 6 would hold the seconds.
        EXPECT_EQ(arguments.at(6), std::string("file:/Videos/") + name);
        EXPECT_EQ(arguments.at(4), "file,pipe");
    }
}

// The offset counts from the beginning of the cell that holds the start: 12.5 - 10 = 2.500, and
// exactly 10 already belongs to the second cell, giving 0.000. A start before the first cell gives
// zero instead of a negative offset, and without cells the start is used whole.
TEST(ListeningAudioArguments, DiscTitlesMapTheirAudioStreamByIdAndSeekInsideTheCell) {
    struct Case {
        std::string name;
        DVDVideo::Title title;
        std::optional<MediaTrack> track;
        double start;
        std::string map;
        std::string offset;
    };
    const auto title = twoCellTitle("/Disc/VIDEO_TS/VTS_01_1.VOB");
    const std::vector<Case> cases{
        {"AC-3 0x80 in the second cell", title, listeningTrack(0x80, 0), 12.5, "0:i:0x80", "2.500"},
        {"DTS 0xA1 in the first cell", title, listeningTrack(0xA1, 1), 4, "0:i:0xa1", "4.000"},
        {"MPEG audio 0xC0 gets 0x100", title, listeningTrack(0xC0, 2), 10, "0:i:0x1c0", "0.000"},
        {"MPEG audio 0xC1", title, listeningTrack(0xC1, 3), 19.75, "0:i:0x1c1", "9.750"},
        {"no chosen track", title, std::nullopt, 0, "0:a:0", "0.000"},
        {"before the first cell", twoCellTitle("/Disc/VTS_01_1.VOB", 2), std::nullopt, 1, "0:a:0", "0.000"},
        {"a title without cells", DVDVideo::Title{}, std::nullopt, 7.25, "0:a:0", "7.250"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // The title arrives on standard input, which can't be sought, so -ss stands after the
        // input and drops only what lies between the cell's beginning and the start.
        EXPECT_EQ(ListeningAudio::discArguments(item.title, item.track, item.start),
                  withOutput({"-v", "error", "-fflags", "+genpts", "-f", "mpeg", "-i", "pipe:0", "-map", item.map,
                              "-ss", item.offset}));
    }
}

// The protocol list leaves out file, so a playlist behind a link can't have FFmpeg open a local
// path. The link is passed unchanged as one argument, its space included.
TEST(ListeningAudioArguments, LinksOpenOnlyNetworkProtocolsAndSeekOnlyPastZero) {
    const Arguments head = {
        "-nostdin", "-v", "error", "-rw_timeout", "10000000", "-protocol_whitelist", "http,https,tcp,tls,crypto"};
    const std::string link = "https://origin.example/vod/index.m3u8?token=a b";
    auto fromStart = head;
    fromStart.insert(fromStart.end(), {"-i", link, "-map", "0:a:0"});
    auto later = head;
    later.insert(later.end(), {"-ss", "12.250", "-i", link, "-map", "0:a:0"});
    EXPECT_EQ(ListeningAudio::linkArguments(link, 0), withOutput(fromStart));
    EXPECT_EQ(ListeningAudio::linkArguments(link, 12.25), withOutput(later));
}

// Unusable text gives 0 instead of an error, and the whole value must be a number, so 4abc isn't
// read as 4. Percent escapes are decoded first: 1%2E5 becomes 1.5, while %203 becomes a 3 with a
// leading space and is refused. 1e400 doesn't fit a double, and the first of two from values
// counts.
TEST(ListeningAudioArguments, TheStartOffsetIsZeroUnlessFromIsAPlainNumber) {
    for (const auto& [target, seconds] : std::vector<std::pair<std::string, double>>{
             {"/listen/1", 0},
             {"/listen/1?from=", 0},
             {"/listen/1?from=abc", 0},
             {"/listen/1?from=-1", 0},
             {"/listen/1?from=NaN", 0},
             {"/listen/1?from=nan", 0},
             {"/listen/1?from=inf", 0},
             {"/listen/1?from=1e400", 0},
             {"/listen/1?from=4abc", 0},
             {"/listen/1?from=%203", 0},
             {"/listen/1?to=4", 0},
             {"/listen/1?from=1.5", 1.5},
             {"/listen/1?from=1%2E5", 1.5},
             {"/listen/1?from=125.9&from=3", 125.9},
             {"/listen/1?from=1e2", 100},
         }) {
        EXPECT_EQ(ListeningAudio::startOffset(HttpRequest::make("GET", target)), seconds) << target;
    }
}

// Prints each argument on a line, then "--", then whatever came on standard input.
constexpr std::string_view echoingFFmpeg = R"(#!/bin/sh
for argument in "$@"; do printf '%s\n' "$argument"; done
echo --
cat
)";

// Runs the responses against a real child process. The script echoes its arguments and input into
// the body, so comparing the body checks both the command and the bytes fed to it.
class ListeningAudioResponse : public testing::Test {
protected:
    ListeningAudioResponse() {
        const auto script = folder / "ffmpeg";
        test::writeFile(script, echoingFFmpeg);
        ::chmod(script.c_str(), 0755);
        // Set only once the script is written and executable, since responses made from here on
        // start it as FFmpeg.
        location_.emplace(script);
    }

    // The whole body the response streams.
    std::string body(HttpResponse response) {
        // The response is taken by value because running the producer needs a body that can be
        // changed, and the caller's response stays as it was.
        auto* produced = std::get_if<HttpProducedBody>(&response.body);
        if (!produced) {
            ADD_FAILURE() << "the body is not streamed";
            return {};
        }
        // How much sound will come isn't known when the answer starts, so no length may be
        // announced.
        EXPECT_FALSE(produced->length);
        test::RecordingBodyWriter writer;
        test::runAwaitable(io, produced->producer(writer));
        return writer.body();
    }

    // Builds what the script prints before its input: the arguments -i and x give "-i\nx\n--\n".
    // Tests with a disc feed append the expected bytes to this.
    static std::string lines(const Arguments& arguments) {
        std::string text;
        for (const auto& argument : arguments)
            text += argument + "\n";
        return text + "--\n";
    }

    test::TemporaryFolder folder;
    boost::asio::io_context io;

private:
    // Declared after the folder and so destroyed before it. Optional because the script's path
    // exists only once the constructor's body runs.
    std::optional<FFmpeg::ScopedLocation> location_;
};

// The kind of sound picks the command, and for a file a DVD title among its tracks turns it into a
// disc feed. The links and film paths are never opened, because the script only prints them.
TEST_F(ListeningAudioResponse, TheSoundChoosesTheCommandAndTheDiscFeed) {
    // Byte i of the title stream is i mod 251, so the fed bytes tell where the feed began.
    std::string stream(8192, '\0');
    // 4096 mod 251 is 80, so the second cell begins with byte 80 and the first with 0. A period of
    // 256 would divide 4096 and make both cells look the same.
    for (std::size_t index = 0; index < stream.size(); ++index)
        stream[index] = static_cast<char>(index % 251);
    const auto vob = folder / "VTS_01_1.VOB";
    test::writeFile(vob, stream);
    MediaTracks disc;
    disc.dvdTitle = twoCellTitle(vob);
    MediaTracks file;
    file.tracks = {listeningTrack(1, 0), listeningTrack(2, 1), listeningTrack(3, 2)};
    const fs::path film = "/Videos/Film.mkv";
    const std::string link = "http://127.0.0.1:9/sound.m3u8";

    struct Case {
        std::string name;
        std::string target;
        ListeningSound sound;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"a link",
         "/listen?from=12.25",
         {ListeningSound::Stream{link}},
         lines(ListeningAudio::linkArguments(link, 12.25))},
        {"a file without tracks",
         "/listen?from=abc",
         {ListeningSound::File{film, std::nullopt, std::nullopt}},
         lines(ListeningAudio::fileArguments(film, std::nullopt, 0))},
        {"a file with its chosen track",
         "/listen?from=4",
         {ListeningSound::File{film, file, listeningTrack(3, 2)}},
         lines(ListeningAudio::fileArguments(film, listeningTrack(3, 2), 4))},
        // The file's own path is not read: the title's pieces are, from the cell that plays at 12.5 s.
        {"a copied DVD's title",
         "/listen?from=12.5",
         {ListeningSound::File{folder / "missing.iso", disc, listeningTrack(0xC1, 1)}},
         lines(ListeningAudio::discArguments(*disc.dvdTitle, listeningTrack(0xC1, 1), 12.5)) + stream.substr(4096)},
        {"a copied DVD's title from the start",
         "/listen",
         {ListeningSound::File{film, disc, std::nullopt}},
         lines(ListeningAudio::discArguments(*disc.dvdTitle, std::nullopt, 0)) + stream},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const auto response = ListeningAudio::response(HttpRequest::make("GET", item.target), item.sound);
        EXPECT_EQ(response.status, 200u);
        // Copied into a list so that the comparison also covers the order of the headers and fails
        // on an additional one.
        const std::vector<HttpHeaders::Field> headers(response.headers.begin(), response.headers.end());
        EXPECT_EQ(headers, (std::vector<HttpHeaders::Field>{
                               {"Content-Type", "audio/L16;rate=48000;channels=2;endianness=little-endian"},
                               {"Cache-Control", "no-store"}}));
        EXPECT_EQ(body(response), item.expected);
    }
}

// The start is logged in whole seconds, so 125.9 appears as 125, while the delivered time comes
// from the bytes: 480000 / 192000 = 2.5 s.
TEST_F(ListeningAudioResponse, TheEndIsLoggedWithTheWholeStartAndTheSecondsDelivered) {
    // 2.5 s of sound in chunks that do not hold whole frames.
    const auto script = folder / "ffmpeg-sound";
    test::writeFile(script, "#!/bin/sh\nhead -c 480000 /dev/zero\n");
    ::chmod(script.c_str(), 0755);
    // Replaces the fixture's echoing script for this test with one that ignores its arguments and
    // prints a fixed amount of silence.
    const FFmpeg::ScopedLocation sound(script);
    // Has to exist before the body runs, because the record is written while the sound is being
    // streamed.
    logging::LogCapture capture;
    EXPECT_EQ(
        body(ListeningAudio::response(HttpRequest::make("GET", "/listen"), {"-i", "x"}, std::nullopt, 125.9)).size(),
        480000u);
    const auto records = capture.records("Serving");
    ASSERT_EQ(records.size(), 1u);
    // FFmpeg may or may not have been reaped when its output ended.
    EXPECT_THAT(records.front().message,
                testing::MatchesRegex("Listening sound from 125 s ended after 2\\.5 s, FFmpeg (running|status 0)"));
}

// The refusal has to come from response itself, before a body exists, because a status can't be
// changed once streaming has begun.
TEST_F(ListeningAudioResponse, WithoutFFmpegNothingStartsAndTheAnswerIs503) {
    const FFmpeg::ScopedLocation missing(folder / "no-ffmpeg");
    for (const auto& sound : {ListeningSound{ListeningSound::Stream{"http://127.0.0.1:9/a.m3u8"}},
                              ListeningSound{ListeningSound::File{"/Videos/Film.mkv", std::nullopt, std::nullopt}}}) {
        try {
            ListeningAudio::response(HttpRequest::make("GET", "/listen"), sound);
            // Records the failure without leaving the loop, so the second sound is still checked.
            ADD_FAILURE() << "answered without FFmpeg";
        } catch (const HttpError& error) {
            // Caught by hand instead of with EXPECT_THROW because the status matters as well as
            // the type.
            EXPECT_EQ(error.status(), 503u);
        }
    }
}

}  // namespace
}  // namespace vistagon
