/*
 * Table-driven checks of MediaTrack: display labels, format names, text subtitle detection, kind
 * strings, and equality with hashing. Two helpers build tracks, the tables pair each input with
 * its expected result, and a loop compares them, printing the input on a mismatch so that the
 * failing row can be found. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "VistagonServer/Media/MediaTrack.h"

using vistagon::MediaTrack;
using Kind = vistagon::MediaTrack::Kind;

namespace {

// Fields without a parameter, such as ordinal and channels, keep the defaults of MediaTrack, so a
// row differs from its neighbours only in what it spells out.
MediaTrack track(Kind kind, std::string codec, std::optional<std::string> language = std::nullopt,
                 std::optional<std::string> name = std::nullopt) {
    MediaTrack result;
    result.number = 1;
    result.kind = kind;
    result.codec = std::move(codec);
    result.language = std::move(language);
    result.name = std::move(name);
    return result;
}

// The note is carried in the name field. Label rows built here expect the "file" wording instead
// of a format name.
MediaTrack subtitleFile(std::optional<std::string> language, std::optional<std::string> note) {
    auto result = track(Kind::subtitle, "EXTERNAL/SRT", std::move(language), std::move(note));
    result.number = 10000;
    return result;
}

}  // namespace

// The language is shown with a capital first letter and the rest in lower case ("RUS" gives
// "Rus"), or as "Und" when absent. A non-empty name comes next; an empty or missing one gives way
// to the format name, and if that is empty too the language stands alone. For subtitle files
// without a language, each word of the note is capitalised ("sdh forced" gives "Sdh Forced file");
// after a language the note keeps its spelling.
TEST(MediaTrack, Labels) {
    const std::vector<std::pair<MediaTrack, std::string>> cases = {
        {track(Kind::audio, "A_DTS", "eng"), "Eng · DTS"},
        {track(Kind::audio, "A_DTS", "eng", ""), "Eng · DTS"},
        {track(Kind::audio, "", std::nullopt, std::nullopt), "Und"},
        {track(Kind::audio, "", "eng", ""), "Eng"},
        {track(Kind::audio, "A_AC3"), "Und · AC3"},
        {track(Kind::audio, "A_AC3", "rus", "Commentary"), "Rus · Commentary"},
        {track(Kind::audio, "A_AC3", "RUS", "director's cut"), "Rus · director's cut"},
        {track(Kind::video, "V_MPEGH/ISO/HEVC"), "Und · HEVC"},
        {track(Kind::subtitle, "S_TEXT/UTF8", "pt-br"), "Pt-br · SRT"},
        {subtitleFile(std::nullopt, std::nullopt), "Subtitle file"},
        {subtitleFile(std::nullopt, "forced"), "Forced file"},
        {subtitleFile(std::nullopt, "sdh forced"), "Sdh Forced file"},
        {subtitleFile("eng", "forced"), "Eng · forced file"},
        {subtitleFile("rus", std::nullopt), "Rus · File"},
        {subtitleFile("ENG", "{}"), "Eng · {} file"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(input.label(), expected) << input.codec << " " << input.language.value_or("-");
}

// Known codecs are looked up whole before the slash rule applies: "A_MPEG/L3" gives "MP3", not
// "L3". When no piece between slashes has text, as in "///", the input comes back unchanged.
TEST(MediaTrack, FormatNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A_AC3", "AC3"},
        {"A_EAC3", "E-AC3"},
        {"A_DTS", "DTS"},
        {"A_AAC", "AAC"},
        {"A_MPEG/L3", "MP3"},
        {"A_OPUS", "Opus"},
        {"A_FLAC", "FLAC"},
        {"A_TRUEHD", "TrueHD"},
        {"A_LPCM", "LPCM"},
        {"A_MPEG/L2", "MP2"},
        {"S_TEXT/UTF8", "SRT"},
        {"S_TEXT/ASS", "ASS"},
        {"S_TEXT/SSA", "SSA"},
        {"S_HDMV/PGS", "PGS"},
        {"S_VOBSUB", "VobSub"},
        {"S_DVBSUB", "DVB"},
        {"S_TELETEXT", "Teletext"},
        // Anything else: the last non-empty piece between slashes.
        {"V_MPEGH/ISO/HEVC", "HEVC"},
        {"V_MPEG4/ISO/AVC", "AVC"},
        {"A_MLP", "A_MLP"},
        {"V_MPEG1", "V_MPEG1"},
        {"A_AAC/MPEG4/LC/", "LC"},
        {"/X//", "X"},
        {"", ""},
        {"///", "///"},
        // Exact comparison.
        {"a_ac3", "a_ac3"},
        {"A_DTS ", "A_DTS "},
        {"S_TEXT/utf8", "utf8"},
    };
    for (const auto& [codec, expected] : cases)
        EXPECT_EQ(MediaTrack::formatName(codec), expected) << codec;
}

// Kind and codec must both fit. The prefix includes its slash, so "S_TEXT/" counts while "S_TEXT"
// does not, and case matters.
TEST(MediaTrack, TextSubtitles) {
    const std::vector<std::pair<MediaTrack, bool>> cases = {
        {track(Kind::subtitle, "S_TEXT/UTF8"), true},  {track(Kind::subtitle, "S_TEXT/WEBVTT"), true},
        {track(Kind::subtitle, "S_TEXT/"), true},      {track(Kind::subtitle, "S_SSA"), true},
        {track(Kind::subtitle, "S_ASS"), true},        {track(Kind::subtitle, "EXTERNAL/SRT"), true},
        {track(Kind::subtitle, "S_HDMV/PGS"), false},  {track(Kind::subtitle, "S_VOBSUB"), false},
        {track(Kind::subtitle, "s_text/utf8"), false}, {track(Kind::subtitle, "S_TEXT"), false},
        {track(Kind::audio, "S_TEXT/UTF8"), false},    {track(Kind::video, "EXTERNAL/SRT"), false},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(input.isTextSubtitle(), expected) << input.codec << " " << MediaTrack::rawValue(input.kind);

    // This track is audio and has number 1, so the codec alone is what makes it external.
    EXPECT_TRUE(track(Kind::audio, "EXTERNAL/SRT").isExternal());
    EXPECT_FALSE(track(Kind::subtitle, "S_TEXT/UTF8").isExternal());
}

TEST(MediaTrack, KindRawValues) {
    // The round trip would still pass if two names were swapped, which is why the literal strings
    // are checked as well.
    for (const auto kind : {Kind::video, Kind::audio, Kind::subtitle})
        EXPECT_EQ(MediaTrack::kindFromRawValue(MediaTrack::rawValue(kind)), kind);
    EXPECT_EQ(MediaTrack::rawValue(Kind::video), "video");
    EXPECT_EQ(MediaTrack::rawValue(Kind::audio), "audio");
    EXPECT_EQ(MediaTrack::rawValue(Kind::subtitle), "subtitle");
    // Matching is exact: no case folding, no trimming, and an unknown string gives an empty
    // result.
    for (const char* other : {"Video", "", "subtitles", "audio "})
        EXPECT_FALSE(MediaTrack::kindFromRawValue(other)) << other;
}

// Each variant changes one field of the base. If equality ignored a field, its variant would
// compare equal to the base and the set would end with 7 entries instead of 8. A new field needs a
// variant here and a higher count.
TEST(MediaTrack, EqualityAndHashingCoverEveryField) {
    auto base = track(Kind::audio, "A_AC3", "eng", "Main");
    // A non-zero ordinal is needed so that the variant that sets it to 0 really differs.
    base.ordinal = 1;
    std::vector<MediaTrack> variants(7, base);
    variants[0].number = 2;
    variants[1].kind = Kind::subtitle;
    variants[2].codec = "A_DTS";
    variants[3].language = std::nullopt;
    variants[4].name = std::nullopt;
    variants[5].ordinal = 0;
    variants[6].channels = 2;

    std::unordered_set<MediaTrack> set{base, base};
    EXPECT_EQ(set.size(), 1u);
    for (const auto& variant : variants) {
        EXPECT_NE(variant, base);
        set.insert(variant);
    }
    EXPECT_EQ(set.size(), 8u);
    auto copy = base;
    EXPECT_EQ(copy, base);
    // Equal tracks must hash equally or unordered_set lookups would miss them. Unequal tracks may
    // collide, so that is not checked.
    EXPECT_EQ(std::hash<MediaTrack>{}(copy), std::hash<MediaTrack>{}(base));
}
