/*
 * Checks the choice of what to do with a video's audio when the TV may be unable to play it: leave
 * it, put another track first, convert it to AC3, or give up. Small hand-made track headers stand
 * in for real files, so no media is read and ffmpeg's presence is just a flag. The tests follow
 * the decision from judging one codec, through the plan and its message to the user, to the ffmpeg
 * arguments that carry out a conversion. The last one covers the stored setting that says whether
 * televisions play DTS.
 */
#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "VistagonServer/Conversion/StreamConversionCommand.h"
#include "VistagonServer/Media/AudioCompatibility.h"
#include "tests/support/TestSupport.h"

using namespace vistagon;

namespace {

// `number` is the container's own track number, while `ordinal` counts the audio tracks from 0.
// The ffmpeg arguments use one or the other depending on the container, so the two must not be
// swapped.
MediaTrack audioTrack(std::int64_t number, std::string codec, std::optional<std::string> language, std::int64_t ordinal,
                      std::optional<std::int64_t> channels = std::nullopt) {
    return {number, MediaTrack::Kind::audio, std::move(codec), std::move(language), std::nullopt, ordinal, channels};
}

// The video takes track number 1, which is why the audio tracks in these tests start at 2.
MediaTrack videoTrack(std::string codec) { return {1, MediaTrack::Kind::video, std::move(codec), {}, {}, 0, {}}; }

// A header with a video track and the given audio; Matroska files can reorder audio, transport streams cannot.
MediaTracks header(std::vector<MediaTrack> audio, bool matroska, std::string video = "V_MPEG4/ISO/AVC",
                   std::optional<double> duration = 60.0) {
    // The two containers differ only in `reorder`. The duration is filled in by default because
    // converting a playable track in a transport stream depends on it.
    MediaTracks tracks;
    tracks.tracks.push_back(videoTrack(std::move(video)));
    for (auto& track : audio)
        tracks.tracks.push_back(std::move(track));
    tracks.duration = duration;
    // An empty order is enough: its presence alone marks a file whose audio can be rearranged.
    if (matroska)
        tracks.reorder = MatroskaTrackOrder{};
    return tracks;
}

// Both tracks are English, so the second can replace the first without changing the language.
const MediaTrack dtsEng = audioTrack(2, "A_DTS", "eng", 0, 6);
const MediaTrack ac3Eng = audioTrack(3, "A_AC3", "eng", 1, 6);

}  // namespace

TEST(AudioCompatibility, Plays) {
    // Each row holds the codec, whether the TV plays DTS, and the expected answer. TrueHD and MLP
    // are refused even by a TV that plays DTS, and the DTS variants follow the flag. The
    // comparison respects case, so "a_dts" is not taken for DTS, and an empty codec counts as
    // playable.
    const std::vector<std::tuple<std::string, bool, bool>> cases = {
        {"A_TRUEHD", true, false}, {"A_MLP", true, false},          {"A_DTS", false, false},
        {"A_DTS", true, true},     {"A_DTS/EXPRESS", false, false}, {"A_DTS/LOSSLESS", true, true},
        {"a_dts", false, true},    {"A_EAC3", false, true},         {"", false, true},
        {"A_AAC", false, true},
    };
    for (const auto& [codec, playsDTS, expected] : cases)
        EXPECT_EQ(AudioCompatibility::plays(audioTrack(2, codec, {}, 0), playsDTS), expected) << codec << playsDTS;
}

TEST(AudioCompatibility, Plans) {
    const auto aacEng = audioTrack(2, "A_AAC", "eng", 0, 2);
    const auto aacFre = audioTrack(3, "A_AAC", "fre", 1, 2);
    const auto trueHD = audioTrack(2, "A_TRUEHD", "eng", 0, 8);
    const auto dtsNone = audioTrack(2, "A_DTS", std::nullopt, 0);
    const auto ac3Fre = audioTrack(3, "A_AC3", "fre", 1);
    const auto ac3None = audioTrack(4, "A_AC3", std::nullopt, 2);
    // A transport stream of unknown length, otherwise the same as the one in the French AAC cases.
    auto noDuration = header({aacEng, aacFre}, false);
    noDuration.duration.reset();
    // An empty `selected` means that the user chose no track, and the first audio track is then
    // judged.
    struct Case {
        const char* name;
        std::optional<MediaTracks> header;
        std::optional<MediaTrack> selected;
        bool playsDTS;
        bool ffmpeg;
        AudioPlan expected;
    };
    // A track the TV can't play is first replaced by a playable one: same language before any
    // other, and in a transport stream only if it already comes first. Failing that it is
    // converted, which needs ffmpeg and a suitable video codec (H.264 and MPEG-1 pass, VP9 does
    // not), else it is unplayable. In the case with DTS, French AC3 and AC3, the DTS has no
    // language, so the later AC3 without one wins over the French. A playable track that isn't
    // first is moved up in Matroska. A transport stream converts it if ffmpeg and a duration
    // exist, else stays as it is.
    const std::vector<Case> cases = {
        {"no header", std::nullopt, dtsEng, false, true, AudioPlan::original()},
        {"no audio", header({}, true), dtsEng, false, true, AudioPlan::original()},
        {"mkv DTS then AC3", header({dtsEng, ac3Eng}, true), std::nullopt, false, true,
         AudioPlan::substituted(ac3Eng, dtsEng)},
        {"TV plays DTS", header({dtsEng, ac3Eng}, true), std::nullopt, true, true, AudioPlan::original()},
        {"ts DTS then AC3", header({dtsEng, ac3Eng}, false), std::nullopt, false, true, AudioPlan::converted(dtsEng)},
        {"ts without ffmpeg", header({dtsEng, ac3Eng}, false), std::nullopt, false, false,
         AudioPlan::unplayableTrack(dtsEng)},
        {"ts AC3 first, DTS selected",
         header({audioTrack(2, "A_AC3", "eng", 0), audioTrack(3, "A_DTS", "eng", 1)}, false),
         audioTrack(3, "A_DTS", "eng", 1), false, true, AudioPlan::original()},
        {"mkv second AC3 selected", header({dtsEng, ac3Eng}, true), ac3Eng, false, true, AudioPlan::reordered(ac3Eng)},
        {"ts French AAC selected", header({aacEng, aacFre}, false), aacFre, false, true, AudioPlan::converted(aacFre)},
        {"ts French AAC, no ffmpeg", header({aacEng, aacFre}, false), aacFre, false, false, AudioPlan::original()},
        {"ts French AAC, no duration", noDuration, aacFre, false, true, AudioPlan::original()},
        {"TrueHD with H.264", header({trueHD}, false), std::nullopt, false, true, AudioPlan::converted(trueHD)},
        {"TrueHD with MPEG-1", header({trueHD}, false, "V_MPEG1"), std::nullopt, false, true,
         AudioPlan::converted(trueHD)},
        {"TrueHD with VP9", header({trueHD}, false, "V_VP9"), std::nullopt, false, true,
         AudioPlan::unplayableTrack(trueHD)},
        {"TrueHD in mkv without ffmpeg", header({trueHD}, true), std::nullopt, false, false,
         AudioPlan::unplayableTrack(trueHD)},
        {"absent language matches only absent", header({dtsNone, ac3Fre, ac3None}, true), std::nullopt, false, false,
         AudioPlan::substituted(ac3None, dtsNone)},
        {"second search takes any language", header({dtsNone, ac3Fre}, true), std::nullopt, false, false,
         AudioPlan::substituted(ac3Fre, dtsNone)},
        {"ts: other language cannot come first", header({dtsNone, ac3Fre}, false), std::nullopt, false, false,
         AudioPlan::unplayableTrack(dtsNone)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AudioCompatibility::plan(c.header, c.selected, c.playsDTS, c.ffmpeg), c.expected) << c.name;
}

TEST(AudioCompatibility, Messages) {
    // The substitute is named by language and codec, since the user hears a different track from
    // the one expected.
    EXPECT_EQ(AudioPlan::substituted(ac3Eng, dtsEng).message(),
              "The TV can’t play DTS, so Vistagon plays Eng · AC3 instead.");
    EXPECT_EQ(AudioPlan::converted(dtsEng).message(),
              "The TV can’t play DTS, so Vistagon converts it to AC3 while streaming.");
    EXPECT_EQ(AudioPlan::unplayableTrack(dtsEng).message(),
              "The TV can’t play DTS audio, and Vistagon can’t convert it in this video. Choose another track.");
    // Here the user gets the chosen or the usual track unchanged, so there is nothing to tell.
    EXPECT_EQ(AudioPlan::reordered(ac3Eng).message(), std::nullopt);
    EXPECT_EQ(AudioPlan::original().message(), std::nullopt);
}

TEST(AudioCompatibility, PlanEqualityComparesWholeTracks) {
    // The copy differs in its name alone, and that is enough to make two plans unequal.
    auto renamed = ac3Eng;
    renamed.name = "Commentary";
    EXPECT_NE(AudioPlan::reordered(ac3Eng), AudioPlan::reordered(renamed));
    // The same track under two different outcomes must not compare equal either.
    EXPECT_NE(AudioPlan::converted(ac3Eng), AudioPlan::unplayableTrack(ac3Eng));
}

TEST(AudioCompatibility, FFmpegArguments) {
    // The bit rate follows the channel count: 448k for six, 224k for two or an unknown number.
    // Eight channels are also mixed down to six with `-ac`, because AC3 carries no more than 5.1.
    const std::vector<std::pair<std::optional<std::int64_t>, std::vector<std::string>>> cases = {
        {8, {"-b:a", "448k", "-ac", "6"}},
        {6, {"-b:a", "448k"}},
        {2, {"-b:a", "224k"}},
        {std::nullopt, {"-b:a", "224k"}}};
    for (const auto& [channels, rate] : cases) {
        // The start 12.3456 is rounded to milliseconds, giving 12.346. The track is picked as
        // `0:a:3` by its ordinal 3, not by its number 5. The `file:` prefix keeps ffmpeg from
        // reading a path with a colon in it as a protocol, and `-ss` stands before `-i` so that it
        // seeks in the input.
        std::vector<std::string> expected = {"-nostdin",  "-v",      "error",    "-protocol_whitelist",
                                             "file,pipe", "-f",      "matroska", "-ss",
                                             "12.346",    "-copyts", "-i",       "file:/films/A b.mkv",
                                             "-map",      "0:v:0",   "-map",     "0:a:3",
                                             "-c:v",      "copy",    "-c:a",     "ac3"};
        expected.insert(expected.end(), rate.begin(), rate.end());
        expected.insert(expected.end(), {"-f", "mpegts", "pipe:1"});
        EXPECT_EQ(
            StreamConversionCommand::audioArguments("/films/A b.mkv", audioTrack(5, "A_DTS", {}, 3, channels), 12.3456),
            expected);
    }
    // A transport stream's audio is picked by its packet identifier: ffmpeg may count streams our reader skips.
    const auto ts = StreamConversionCommand::audioArguments("/films/a.ts", audioTrack(0x1100, "A_DTS", {}, 0, 6), 0);
    // Skips the three leading options and compares the fifteen from the protocol list to the video
    // copy, the part that depends on the container. The track number appears in hexadecimal, as
    // 0x1100.
    EXPECT_EQ(
        std::vector<std::string>(ts.begin() + 3, ts.begin() + 18),
        (std::vector<std::string>{"-protocol_whitelist", "file,pipe", "-f", "mpegts", "-ss", "0.000", "-copyts", "-i",
                                  "file:/films/a.ts", "-map", "0:v:0", "-map", "0:i:0x1100", "-c:v", "copy"}));
}

TEST(AudioCompatibilityTest, TelevisionsPlayDTSOnlyWhenTheDefaultSaysTrue) {
    vistagon::test::TemporaryFolder folder;
    Defaults defaults(folder / "defaults.json");
    EXPECT_FALSE(AudioCompatibility::televisionsPlayDTS(defaults));  // absent
    // Only the JSON value true counts. The text "yes" and the number 1 are not converted to a
    // boolean.
    const std::vector<std::pair<Defaults::Json, bool>> values = {
        {true, true}, {false, false}, {"yes", false}, {1, false}};
    for (const auto& [value, plays] : values) {
        defaults.setValue(AudioCompatibility::defaultsKey, value);
        EXPECT_EQ(AudioCompatibility::televisionsPlayDTS(defaults), plays) << value.dump();
    }
    // A damaged file counts as nothing known.
    vistagon::test::writeFile(folder / "damaged.json", "{not json");
    // Loading text that isn't JSON must not throw; the answer is then the same as for an absent
    // setting.
    Defaults damaged(folder / "damaged.json");
    EXPECT_FALSE(AudioCompatibility::televisionsPlayDTS(damaged));
}
