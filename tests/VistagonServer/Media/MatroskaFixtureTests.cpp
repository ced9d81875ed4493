// The Matroska readers against files made by ffmpeg and mkvmerge, checked with ffprobe, mkvmerge -J and mkvinfo.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "VistagonServer/Media/EBML.h"
#include "VistagonServer/Media/MatroskaCues.h"
#include "VistagonServer/Media/MediaTracks.h"
#include "tests/VistagonServer/DevTool.h"
#include "tests/VistagonServer/Media/FFprobeStreams.h"
#include "tests/support/ExternalTools.h"
#include "tests/support/TestSupport.h"

using namespace vistagon;
using namespace vistagon::test;
using nlohmann::json;
using Kind = vistagon::MediaTrack::Kind;
namespace ids = vistagon::EBML::ids;

namespace {

// The install script installs these programs: a missing one is a broken install, not a reason to pass.
#define REQUIRE_PROGRAM(program)                                                                                       \
    do {                                                                                                               \
        if (!haveProgram(program))                                                                                     \
            FAIL() << program << " is not installed (scripts/install-dependencies)";                                   \
    } while (false)

/// One second of a small picture and a tone, to be mapped into several tracks.
const std::vector<std::string> sources = {"-f", "lavfi", "-i", "testsrc=duration=1:size=128x72:rate=10",
                                          "-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=48000"};

// The file is written once and then reused, so a change to the text has no effect while an older
// words.srt is still in the fixture folder. Its second subtitle ends at 1.5 seconds, after the
// one-second picture and tone.
std::filesystem::path subtitleFile() {
    const auto path = fixtureFolder() / "words.srt";
    if (!std::filesystem::exists(path))
        writeFile(path, "1\n00:00:00,000 --> 00:00:00,800\nHello\n\n2\n00:00:01,000 --> 00:00:01,500\nWorld\n");
    return path;
}

/// The sources, the subtitle file when asked for, then `arguments` split at blanks (none of them holds one).
std::vector<std::string> withSources(std::string_view arguments, bool subtitles = false) {
    std::vector<std::string> all = sources;
    // The subtitle file has to follow the picture (input 0) and the tone (input 1), because the
    // callers map it as `2:s`. It also has to come before `arguments`, since ffmpeg applies an
    // option to the next file named after it.
    if (subtitles)
        all.insert(all.end(), {"-i", subtitleFile().string()});
    // For "-g 5" the first round finds the blank at 2 and adds "-g". The second starts at 3, finds
    // no blank, takes the size 4 as its end and adds "5". Start is then 5 and the loop ends. Two
    // blanks in a row give an empty piece, which is skipped.
    for (std::size_t start = 0; start < arguments.size();) {
        const auto end = std::min(arguments.find(' ', start), arguments.size());
        if (end > start)
            all.emplace_back(arguments.substr(start, end - start));
        start = end + 1;
    }
    return all;
}

/// HEVC 10-bit PQ; AC-3 5.1, DTS, TrueHD and AAC; two SRT tracks; languages, a title and default flags.
std::filesystem::path surroundFixture() {
    // The order of the -map options fixes the order of the tracks: video, four audio tracks, two
    // subtitle tracks. Options such as -c:a:1 count the audio outputs from 0, so moving a -map
    // changes which track gets which codec, language and title. The video and the fourth audio
    // track get no language, which the labels in the surround test rely on. ffmpeg offers its DTS
    // and TrueHD encoders only with -strict -2.
    return ffmpegFixture(
        "surround.mkv",
        withSources(
            "-map 0:v -map 1:a -map 1:a -map 1:a -map 1:a -map 2:s -map 2:s "
            "-c:v libx265 -pix_fmt yuv420p10le -color_trc smpte2084 -color_primaries bt2020 -colorspace bt2020nc "
            "-x265-params log-level=none:pools=none:preset=ultrafast "
            "-c:a:0 ac3 -ac:a:0 6 -c:a:1 dca -ac:a:1 2 -c:a:2 truehd -ac:a:2 2 -c:a:3 aac -ac:a:3 1 -strict -2 "
            "-c:s srt -metadata:s:a:0 language=eng -metadata:s:a:1 language=ger -metadata:s:a:1 title=Kommentar "
            "-metadata:s:a:2 language=fre -metadata:s:s:0 language=rus -metadata:s:s:1 language=jpn "
            "-disposition:a:0 0 -disposition:a:1 default -disposition:s:1 default",
            true));
}

/// H.264 with a keyframe every half second, AAC English and AC-3 German, SRT: the file whose second audio moves first.
std::filesystem::path twoAudioFixture() {
    // At ten frames a second, -g 5 allows at most 0.5 seconds between keyframes, so the one-second
    // video has at least the two that CueKeyframesMatchFFprobe asks for. The tracks are numbered 1
    // to 4, with the AC-3 audio as number 3.
    return ffmpegFixture(
        "two-audio.mkv",
        withSources("-map 0:v -map 1:a -map 1:a -map 2:s -c:v libx264 -g 5 -c:a:0 aac -c:a:1 ac3 -c:s srt "
                    "-metadata:s:a:0 language=eng -metadata:s:a:1 language=ger -metadata:s:s:0 language=eng",
                    true));
}

std::filesystem::path webmFixture() {
    // Without -map, ffmpeg picks one video and one audio stream by itself. The subtitle file is
    // left out because WebM does not take SRT. With -g 4 a keyframe comes at least every 0.4
    // seconds.
    return ffmpegFixture("small.webm", withSources("-c:v libvpx -g 4 -c:a libopus -ac 2"));
}

/// Sound only: two audio tracks, no picture.
std::filesystem::path soundFixture() {
    // The shared sources are not used here because they include a picture. The one tone is mapped
    // twice to get two audio tracks, and only the second is given a language.
    return ffmpegFixture("sound.mka",
                         {"-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000", "-map", "0:a", "-map", "0:a",
                          "-c:a:0", "ac3", "-ac:a:0", "6", "-c:a:1", "aac", "-metadata:s:a:1", "language=swe"});
}

/// mkvmerge's own writing (no CRC-32, shortest sizes, default values left out), with languages and names changed.
std::filesystem::path remuxed(const std::filesystem::path& source, const std::string& name) {
    // An existing file is returned without looking at `source`, so each source needs a `name` of
    // its own. mkvmerge counts tracks from 0 here: 0 is the video and 1 the first audio track in
    // the files this is called with. Track 2 does not exist in the two-track WebM, one reason to
    // accept an exit status of 1.
    const auto output = fixtureFolder() / name;
    if (!std::filesystem::exists(output)) {
        const auto result =
            runCommand({"mkvmerge", "-q", "-o", output.string(), "--language", "0:spa", "--language", "1:ita",
                        "--track-name", "1:Original", "--default-track-flag", "2:1", source.string()});
        EXPECT_LT(result.exitStatus, 2) << result.standardOutput << result.standardError;  // 1 is warnings
    }
    return output;
}

// The last argument of parse turns exceptions off: output that is not JSON comes back as a
// discarded value. A failed exit status is recorded but does not stop the function, so the parse
// is still tried.
json runJSON(const std::vector<std::string>& argv) {
    const auto result = runCommand(argv);
    EXPECT_EQ(result.exitStatus, 0) << argv[0] << ": " << result.standardError;
    return json::parse(result.standardOutput, nullptr, false);
}

// Streams and tracks are paired by position, so this also checks that the reader keeps the order
// of the file. The counts are asserted first because both lists are indexed together. A failed
// ASSERT leaves only this function, and the calling test goes on with its next step.
void expectAgreesWithFFprobe(const std::filesystem::path& file) {
    SCOPED_TRACE(file.filename().string());
    const auto header = MediaTracks::load(file);
    ASSERT_TRUE(header);
    const auto probed = ffprobe(file);
    ASSERT_EQ(probed.streams.size(), header->tracks.size());
    for (std::size_t index = 0; index < probed.streams.size(); ++index) {
        const auto& stream = probed.streams[index];
        const auto& track = header->tracks[index];
        SCOPED_TRACE("stream " + std::to_string(index));
        EXPECT_EQ(ffprobeCodecName(track.codec), stream.codecName);
        // A stream for which ffprobe reports no language is compared as "und", the code for an
        // undetermined language.
        EXPECT_EQ(track.language, stream.language.value_or("und"));
        if (stream.codecType == "audio") {
            EXPECT_EQ(track.channels, stream.channels);
        }
        if (stream.codecType == "video") {
            // There is one videoFormat for the whole header, not one per track. Comparing it with
            // the stream at hand works because no fixture has more than one video track.
            ASSERT_TRUE(header->videoFormat);
            const auto& format = *header->videoFormat;
            EXPECT_EQ(format.width, stream.width);
            EXPECT_EQ(format.height, stream.height);
            // Matroska names the depth only in Colour or an HEVC configuration; 8 bits often go unsaid.
            if (format.bitDepth || stream.bitDepth != 8) {
                // Only one mismatch is let through: no depth from the reader and 8 from ffprobe.
                // No depth against ffprobe's 10 gets here and fails, so the HEVC fixture still
                // proves that its depth is read.
                EXPECT_EQ(format.bitDepth, stream.bitDepth);
            }
            EXPECT_EQ(format.transfer, stream.transfer);
        }
    }
    ASSERT_TRUE(header->duration && probed.duration);
    EXPECT_NEAR(*header->duration, *probed.duration, 0.1);
}

// The second opinion on the same tracks, again paired by position. It covers what the ffprobe
// comparison leaves out: track numbers, the unmapped CodecID, track names and kinds.
void expectAgreesWithMkvmerge(const std::filesystem::path& file) {
    SCOPED_TRACE(file.filename().string());
    const auto header = MediaTracks::load(file);
    ASSERT_TRUE(header);
    const auto identified = runJSON({"mkvmerge", "-J", file.string()});
    const auto& tracks = identified["tracks"];
    ASSERT_EQ(tracks.size(), header->tracks.size());
    for (std::size_t index = 0; index < tracks.size(); ++index) {
        const auto& properties = tracks[index]["properties"];
        const auto& track = header->tracks[index];
        SCOPED_TRACE("track " + std::to_string(index));
        EXPECT_EQ(track.number, properties["number"].get<std::int64_t>());
        EXPECT_EQ(track.codec, properties["codec_id"].get<std::string>());
        // When mkvmerge gives no language, "eng" is expected, which is Matroska's default for a
        // track without a Language element.
        EXPECT_EQ(track.language, properties.value("language", std::string("eng")));
        // A missing name is compared as nullopt, so a name that only one side reports fails, and
        // so does an empty name where mkvmerge has none.
        EXPECT_EQ(track.name, properties.contains("track_name")
                                  ? std::optional(properties["track_name"].get<std::string>())
                                  : std::nullopt);
        if (properties.contains("audio_channels")) {
            EXPECT_EQ(track.channels, properties["audio_channels"].get<std::int64_t>());
        }
        if (properties.contains("pixel_dimensions")) {
            EXPECT_EQ(properties["pixel_dimensions"].get<std::string>(),
                      std::to_string(*header->videoFormat->width) + "x" + std::to_string(*header->videoFormat->height));
        }
        const std::string type = tracks[index]["type"];
        // mkvmerge calls the kind "subtitles" where the reader says "subtitle"; the other kinds
        // have to match word for word.
        EXPECT_EQ(MediaTrack::rawValue(track.kind), type == "subtitles" ? "subtitle" : type);
    }
    // mkvmerge gives the duration in nanoseconds: 1,500,000,000 becomes 1.5 seconds.
    const double nanoseconds = identified["container"]["properties"]["duration"];
    EXPECT_NEAR(*header->duration, nanoseconds / 1e9, 0.1);
}

// The text is converted character by character. A byte such as 0xAE may be a negative char, but
// the conversion to an unsigned byte wraps it back to 0xAE.
std::vector<std::uint8_t> bytesOf(const std::filesystem::path& file) {
    const auto text = readFile(file);
    return {text.begin(), text.end()};
}

}  // namespace

// The same tracks are read as written by ffmpeg and by mkvmerge, which store them differently, so
// the reader cannot pass by fitting one writer's habits.
TEST(MatroskaFixtures, SurroundTracksAgreeWithFFprobeAndMkvmerge) {
    REQUIRE_PROGRAM("ffprobe");
    REQUIRE_PROGRAM("mkvmerge");
    const auto surround = surroundFixture();
    for (const auto& file : {surround, remuxed(surround, "surround-remuxed.mkv")}) {
        expectAgreesWithFFprobe(file);
        expectAgreesWithMkvmerge(file);
    }

    // What ffprobe does not say the same way: kinds and ordinals, and the picture of an HDR video.
    const auto header = MediaTracks::load(surround);
    ASSERT_TRUE(header);
    // The number after # restarts for each kind: the four audio tracks count 0 to 3 and the
    // subtitles begin again at 0. The German track shows its title where the others show their
    // codec.
    std::vector<std::string> labels;
    for (const auto& track : header->tracks)
        labels.push_back(track.label() + " #" + std::to_string(track.ordinal));
    EXPECT_EQ(labels, (std::vector<std::string>{"Und · HEVC #0", "Eng · AC3 #0", "Ger · Kommentar #1",
                                                "Fre · TrueHD #2", "Und · AAC #3", "Rus · SRT #0", "Jpn · SRT #1"}));
    EXPECT_TRUE(header->videoFormat->isHDR());
    EXPECT_TRUE(header->canReorderAudio());
}

TEST(MatroskaFixtures, StereoAndWebMTracksAgreeWithFFprobeAndMkvmerge) {
    REQUIRE_PROGRAM("ffprobe");
    REQUIRE_PROGRAM("mkvmerge");
    for (const auto& file :
         {twoAudioFixture(), webmFixture(), remuxed(webmFixture(), "small-remuxed.webm"), soundFixture()}) {
        expectAgreesWithFFprobe(file);
        expectAgreesWithMkvmerge(file);
    }
    // A file with no video track has neither a picture format nor keyframe times. An absent value
    // is the expected result here, although the tracks themselves read normally.
    const auto sound = MediaTracks::load(soundFixture());
    ASSERT_TRUE(sound);
    EXPECT_FALSE(sound->videoFormat);
    EXPECT_FALSE(MatroskaCues::load(soundFixture()));
}

// Every prefix of the file is tried, starting with no bytes at all. A head that ends before the
// Tracks are complete must give nothing, never a shorter list of tracks that looks whole.
TEST(MatroskaFixtures, AnyCutOfTheHeadBeforeTheTracksEndGivesNoHeader) {
    REQUIRE_PROGRAM("ffmpeg");
    const auto bytes = bytesOf(twoAudioFixture());
    const auto whole = MediaTracks::fromMatroska(bytes);
    ASSERT_TRUE(whole && whole->reorder);
    // The upper bound is an offset in the file, one past the last byte of the Tracks payload. A
    // prefix of exactly this length therefore holds all of the Tracks and has to be read.
    const auto tracksEnd = static_cast<std::size_t>(whole->reorder->body.upperBound);
    // The extra 16 bytes cut into whatever follows the Tracks, which must not change the result.
    // The check against the file size is needed because taking more bytes than a span holds is
    // undefined.
    for (std::size_t length = 0; length <= tracksEnd + 16 && length <= bytes.size(); ++length) {
        const auto cut = MediaTracks::fromMatroska(std::span(bytes).first(length));
        if (length < tracksEnd) {
            ASSERT_FALSE(cut) << length;
        } else {
            ASSERT_TRUE(cut) << length;
            EXPECT_EQ(cut->tracks, whole->tracks);
        }
    }
}

TEST(MatroskaFixtures, SecondAudioMovedFirst) {
    REQUIRE_PROGRAM("ffprobe");
    REQUIRE_PROGRAM("mkvinfo");
    for (const auto& file : {twoAudioFixture(), remuxed(twoAudioFixture(), "two-audio-remuxed.mkv")}) {
        SCOPED_TRACE(file.filename().string());
        // This is a copy in memory, and the patched file goes to a temporary folder. The fixture
        // is shared with other tests and must keep its order.
        auto bytes = bytesOf(file);
        const auto header = MediaTracks::fromMatroska(bytes);
        ASSERT_TRUE(header && header->reorder);
        const auto audio = header->audioTracks();
        ASSERT_EQ(audio.size(), 2u);
        // The identifier of a CRC-32 element is a single byte, so the first byte of the payload is
        // enough to tell whether the Tracks begin with one.
        const bool hadCRC = header->reorder->bodyData.at(0) == ids::crc32;
        // The patch is asked for by track number, not by position in the list of audio tracks.
        const auto patch = header->headerPatch(audio[1].number);
        ASSERT_TRUE(patch);
        // The patch overwrites as many bytes as it holds and inserts none. Everything behind the
        // Tracks stays where it was, so offsets stored in the SeekHead and the Cues still point to
        // the right places.
        std::copy(patch->data.begin(), patch->data.end(), bytes.begin() + patch->offset);
        TemporaryFolder folder;
        const auto patched = folder / "patched.mkv";
        writeFile(patched, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        EXPECT_EQ(std::filesystem::file_size(patched), std::filesystem::file_size(file));

        const auto sound = ffprobe(patched).ofType("audio");
        ASSERT_EQ(sound.size(), 2u);
        EXPECT_EQ(sound[0].codecName, "ac3");
        EXPECT_EQ(sound[0].language, audio[1].language);

        const auto info = runCommand({"mkvinfo", patched.string()});
        const auto tracksAt = info.standardOutput.find("|+ Tracks");
        ASSERT_NE(tracksAt, std::string::npos) << info.standardOutput;
        const std::string voidFirst = "|+ Tracks\n| + EBML void: size ";
        // Two truths are compared: the Void line must come directly below Tracks when there was a
        // CRC-32, and must be missing there when there was none. The position is asserted before
        // this because compare throws when it is npos.
        EXPECT_EQ(info.standardOutput.compare(tracksAt, voidFirst.size(), voidFirst) == 0, hadCRC)
            << info.standardOutput.substr(tracksAt, 200);

        // Decoding the picture and both audio tracks to the null output shows that the packets
        // still match their moved track entries. With -v error only errors are printed, so an
        // empty standard error means ffmpeg had nothing to report. -nostdin keeps it from reading
        // the test's own input.
        const auto decoded = runCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", patched.string(), "-map", "0:v",
                                         "-map", "0:a", "-f", "null", "-"});
        EXPECT_EQ(decoded.exitStatus, 0);
        EXPECT_EQ(decoded.standardError, "");
    }
    // ffmpeg puts a CRC-32 first in Tracks; that is the case the Void is for.
    EXPECT_EQ(MediaTracks::load(twoAudioFixture())->reorder->bodyData.at(0), ids::crc32);
}

TEST(MatroskaFixtures, CueKeyframesMatchFFprobe) {
    REQUIRE_PROGRAM("ffprobe");
    REQUIRE_PROGRAM("mkvmerge");
    for (const auto& file : {twoAudioFixture(), remuxed(twoAudioFixture(), "two-audio-remuxed.mkv"), webmFixture()}) {
        SCOPED_TRACE(file.filename().string());
        // The Cues sit after the clusters: only the SeekHead finds them.
        const auto bytes = bytesOf(file);
        const auto layout = MatroskaCues::layout(bytes);
        ASSERT_TRUE(layout);
        const auto clusterID = std::vector<std::uint8_t>{0x1F, 0x43, 0xB6, 0x75};
        // This looks for the four identifier bytes of a Cluster anywhere in the file instead of
        // walking the elements, so the check on the offset does not lean on the reader under test.
        const auto firstCluster = std::search(bytes.begin(), bytes.end(), clusterID.begin(), clusterID.end(),
                                              [](auto a, auto b) { return a == b; });
        EXPECT_GT(layout->cuesOffset, firstCluster - bytes.begin());

        const auto cues = MatroskaCues::load(file);
        ASSERT_TRUE(cues);
        // The reference list comes from the packets: ffprobe marks a keyframe with K in the flags
        // and prints times as strings, which is why they go through stod.
        const auto packets = runJSON({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                      "packet=pts_time,flags", "-of", "json", file.string()});
        std::vector<double> keyframes;
        for (const auto& packet : packets["packets"])
            if (packet["flags"].get<std::string>().find('K') != std::string::npos)
                keyframes.push_back(std::stod(packet["pts_time"].get<std::string>()));
        // Packets are listed in the order they are stored, which need not be the order of their
        // times, while the reader's keyframes are in rising order.
        std::sort(keyframes.begin(), keyframes.end());
        ASSERT_EQ(cues->keyframes.size(), keyframes.size());
        // With a single keyframe the comparison could pass on the start of the file alone.
        EXPECT_GE(keyframes.size(), 2u);
        // The tolerance is half of a one-millisecond tick, so rounding passes but a keyframe that
        // is a whole tick off fails.
        for (std::size_t index = 0; index < keyframes.size(); ++index)
            EXPECT_NEAR(cues->keyframes[index], keyframes[index], 0.0005) << index;
    }
    EXPECT_EQ(MatroskaCues::load(twoAudioFixture())->videoCodec, "V_MPEG4/ISO/AVC");
}

TEST(MatroskaFixtures, ProbeSubcommandPrintsTheHeaderAsJSON) {
    REQUIRE_PROGRAM("ffmpeg");
    const auto tool = binaryFolder() / "vistagon-dev";
    if (!std::filesystem::exists(tool))
        FAIL() << "vistagon-dev is not built";
    const auto file = twoAudioFixture();
    const auto output = runJSON({tool.string(), "probe", file.string(), "--cues"});
    EXPECT_EQ(output["container"], "matroska");
    ASSERT_EQ(output["tracks"].size(), 4u);
    // The whole object is compared, so an added or missing key fails too; the order of the keys
    // does not matter. Index 2 is the second audio track: its number is 3 because numbers start at
    // 1, and its ordinal is 1 because ordinals start at 0. It has one channel because the tone is
    // mono.
    EXPECT_EQ(output["tracks"][2], json::parse(R"({"number": 3, "kind": "audio", "codec": "A_AC3", "language": "ger",
        "name": null, "ordinal": 1, "channels": 1, "label": "Ger · AC3"})"));
    // The doubles are compared exactly, so the tool has to print the duration without losing
    // digits.
    EXPECT_EQ(output["duration"].get<double>(), MediaTracks::load(file)->duration);
    EXPECT_EQ(output["videoFormat"]["width"], 128);
    EXPECT_EQ(output["canReorderAudio"], true);
    EXPECT_EQ(output["cues"]["keyframes"].size(), MatroskaCues::load(file)->keyframes.size());

    // The two failures have different exit statuses: 1 for a file that no reader takes, 64 for a
    // call without a file.
    const auto unknown = runDevTool({"probe", subtitleFile().string()});
    EXPECT_EQ(unknown.exitStatus, 1);
    EXPECT_NE(unknown.standardError.find("No media reader understands"), std::string::npos);
    EXPECT_EQ(runDevTool({"probe"}).exitStatus, 64);
}
