/*
 * Checks how subtitle files beside a video are found, numbered and given a language and name, and
 * how they are joined with the tracks from the video's own header. Most tests fill a temporary
 * folder with small files and compare what search() returns, in order. A language comes from the
 * words in the file name, or else is guessed from the text. The last test builds VideoTracks
 * directly and needs no files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "VistagonServer/Media/VideoTracks.h"
#include "tests/support/TestSupport.h"

using vistagon::MediaTrack;
using vistagon::MediaTracks;
using vistagon::VideoTracks;
using vistagon::test::TemporaryFolder;
using vistagon::test::writeFile;

namespace {

using vistagon::test::repeated;

// Long enough for a guess to be made. Files holding just "x" give none, so in their rows a
// language can only come from the name.
const std::string russian = "1\n00:00:01,000 --> 00:00:02,000\n" + repeated("Привет мир ", 5) + "\n";

struct Found {
    std::string file;
    std::int64_t number;
    std::optional<std::string> language;
    std::optional<std::string> name;
    bool operator==(const Found&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints readable rows instead of raw bytes
// when a comparison fails.
void PrintTo(const Found& found, std::ostream* stream) {
    *stream << found.file << " " << found.number << " " << found.language.value_or("-") << " "
            << found.name.value_or("-");
}

// Flattens each result into a Found and checks on the way what external tracks share: codec, kind,
// and an ordinal counted from 0 where the number counts from 10000. Track 10004 thus has ordinal
// 4.
std::vector<Found> search(const TemporaryFolder& folder, const std::string& video = "Movie.mkv") {
    std::vector<Found> result;
    for (const auto& [track, file] : VideoTracks::externalSubtitles(folder / video)) {
        EXPECT_EQ(track.codec, "EXTERNAL/SRT");
        EXPECT_EQ(track.kind, MediaTrack::Kind::subtitle);
        EXPECT_EQ(track.ordinal, track.number - 10000);
        result.push_back({file.filename().string(), track.number, track.language, track.name});
    }
    return result;
}

MediaTrack headerTrack(std::int64_t number, MediaTrack::Kind kind) {
    MediaTrack track;
    track.number = number;
    track.kind = kind;
    track.codec = kind == MediaTrack::Kind::audio ? "A_AC3" : "S_TEXT/UTF8";
    return track;
}

}  // namespace

// Two-letter codes, three-letter codes and English names are accepted in any case. "ger" is kept
// as written rather than turned into another code for German, and an unknown or empty word gives
// nothing.
TEST(VideoTracks, LanguageWords) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"en", "eng"}, {"UA", "ukr"},        {"ger", "ger"},           {"Portuguese", "por"}, {"RUS", "rus"},
        {"kk", "kaz"}, {"xx", std::nullopt}, {"forced", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [word, code] : cases)
        EXPECT_EQ(VideoTracks::languageCode(word), code) << word;
}

// After the video's name must come a separator, so Movie2.srt is passed over, as are the
// lower-case movie.srt, the .txt file and the hidden one. The first language word wins: "en.ru"
// gives eng, and "ru" does not become a name. Other words do, like "forced" or the "BR" of pt-BR.
TEST(VideoTracks, NamesGiveLanguagesAndNames) {
    TemporaryFolder folder;
    for (const auto* name : {"Movie.mkv", "Movie.en.forced.srt", "Movie.English.SDH.srt", "Movie_ukr.srt",
                             "Movie - Ukrainian.srt", "Movie.pt-BR.srt", "Movie.ger.srt", "Movie.en.ru.srt",
                             "Movie..en.srt", "movie.srt", "Movie2.srt", "Movie.en.txt", ".Movie.en.srt"}) {
        writeFile(folder / name, "x");
    }
    // "xx" is no known language, so it ends up as the track's name and the language is guessed
    // from the Russian text.
    writeFile(folder / "Movie.xx.srt", russian);
    // Finder order puts the space before "_" and "_" before ".".
    const std::vector<Found> expected = {
        {"Movie - Ukrainian.srt", 10000, "ukr", std::nullopt},
        {"Movie_ukr.srt", 10001, "ukr", std::nullopt},
        {"Movie..en.srt", 10002, "eng", std::nullopt},
        {"Movie.en.forced.srt", 10003, "eng", "forced"},
        {"Movie.en.ru.srt", 10004, "eng", std::nullopt},
        {"Movie.English.SDH.srt", 10005, "eng", "SDH"},
        {"Movie.ger.srt", 10006, "ger", std::nullopt},
        {"Movie.pt-BR.srt", 10007, "por", "BR"},
        {"Movie.xx.srt", 10008, "rus", "xx"},
    };
    EXPECT_EQ(search(folder), expected);
}

// The file named exactly like the video leads, although "Movie 2.srt" would sort before it. Digits
// compare as numbers, so 2 comes before 10, and the extension matches in any case.
TEST(VideoTracks, PlainNameFirstThenFinderOrderAndSkippedIndexes) {
    TemporaryFolder folder;
    writeFile(folder / "Movie.ru.srt", "x");
    writeFile(folder / "Movie.en.SRT", "x");
    writeFile(folder / "Movie.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello there\n");
    writeFile(folder / "Movie 10.srt", "x");
    writeFile(folder / "Movie 2.srt", "x");
    // Numbers are given out before folders and links are dropped, so these two leave gaps in the
    // sequence instead of moving later files down.
    std::filesystem::create_directory(folder / "Movie.de.srt");
    std::filesystem::create_symlink(folder / "Movie.ru.srt", folder / "Movie.fr.srt");
    const std::vector<Found> expected = {
        {"Movie.srt", 10000, std::nullopt, std::nullopt}, {"Movie 2.srt", 10001, std::nullopt, "2"},
        {"Movie 10.srt", 10002, std::nullopt, "10"},      {"Movie.en.SRT", 10004, "eng", std::nullopt},
        {"Movie.ru.srt", 10006, "rus", std::nullopt},
    };
    // Movie.de.srt (a folder) held 10003 and Movie.fr.srt (a link) 10005.
    EXPECT_EQ(search(folder), expected);
}

// The video's name has é as one code point and the subtitle's has e followed by a combining
// accent. The bytes differ, so a plain prefix comparison would miss the match.
TEST(VideoTracks, DecomposedNamesMatchComposedOnes) {
    TemporaryFolder folder;
    writeFile(folder / "Am\xC3\xA9lie.mkv", "x");
    writeFile(folder / "Ame\xCC\x81lie.fr.srt", "x");
    const auto found = search(folder, "Am\xC3\xA9lie.mkv");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].language, "fra");
}

// A folder that can't be listed gives an empty result, not an exception. The second case has
// matching names, so it is the leading dot that rules the file out.
TEST(VideoTracks, MissingFolderAndHiddenVideoGiveNothing) {
    TemporaryFolder folder;
    EXPECT_TRUE(VideoTracks::externalSubtitles(folder / "missing" / "Movie.mkv").empty());
    writeFile(folder / ".Movie.srt", "x");
    EXPECT_TRUE(search(folder, ".Movie.mkv").empty());
}

// The guess must cope with the encoding as well as the language: the rows cover UTF-8, UTF-16 with
// a byte order mark and single-byte text. Russian and Ukrainian both use Cyrillic, so the script
// alone can't settle which it is.
TEST(VideoTracks, GuessesLanguageFromText) {
    TemporaryFolder folder;
    struct Case {
        std::string contents;
        std::optional<std::string> language;
    };
    // 65,535 bytes then "д": the 64 KiB cut falls inside the letter.
    const std::string cut = repeated("д", 1000) + repeated(" ", 65535 - 2000) + repeated("д", 200);
    const std::string utf16 = std::string("\xFF\xFE", 2) + [] {
        std::string bytes;
        for (int index = 0; index < 30; ++index)
            bytes += std::string("\x34\x04", 2);  // "д"
        return bytes;
    }();
    const std::vector<Case> cases = {
        {russian, "rus"},
        {repeated("Привіт світ ", 5), "ukr"},
        {repeated("\xCF\xF0\xE8\xE2\xE5\xF2 ", 5), "rus"},  // windows-1251
        {repeated("caf\xE9 ", 10), std::nullopt},           // windows-1252
        {cut, "rus"},
        {utf16, "rus"},
        {"", std::nullopt},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto file = folder / ("case" + std::to_string(index) + ".srt");
        writeFile(file, cases[index].contents);
        EXPECT_EQ(VideoTracks::guessedLanguage(file), cases[index].language) << index;
    }
    // A file that can't be read is answered like one with no recognisable language.
    EXPECT_EQ(VideoTracks::guessedLanguage(folder / "missing.srt"), std::nullopt);
}

TEST(VideoTracks, BuildsFromHeaderAndExternalFiles) {
    MediaTracks header;
    header.tracks = {headerTrack(1, MediaTrack::Kind::video), headerTrack(2, MediaTrack::Kind::audio),
                     headerTrack(3, MediaTrack::Kind::subtitle)};
    MediaTrack external;
    external.number = 10000;
    external.kind = MediaTrack::Kind::subtitle;
    external.codec = "EXTERNAL/SRT";

    // Header subtitles come before external ones, and the video track goes into neither list. Only
    // an external track leads back to a file.
    const VideoTracks tracks(header, {{external, "/videos/Movie.srt"}}, {});
    ASSERT_EQ(tracks.subtitles.size(), 2u);
    EXPECT_EQ(tracks.subtitles[0].number, 3);
    EXPECT_EQ(tracks.subtitles[1], external);
    EXPECT_EQ(tracks.audio.size(), 1u);
    EXPECT_EQ(tracks.externalFile(external), std::filesystem::path("/videos/Movie.srt"));
    EXPECT_EQ(tracks.externalFile(tracks.subtitles[0]), std::nullopt);
    EXPECT_EQ(tracks.dvdTitle(), std::nullopt);
    EXPECT_TRUE(tracks.hasChoices());

    const VideoTracks nothing(std::nullopt, {}, {});
    EXPECT_TRUE(nothing.audio.empty());
    EXPECT_FALSE(nothing.hasChoices());
    // Either a third argument like this or one external subtitle is enough for a choice, as
    // subtitles can be on or off. A single audio track, tested below, leaves nothing to choose.
    EXPECT_TRUE(VideoTracks(std::nullopt, {}, {{}, {}}).hasChoices());
    EXPECT_TRUE(VideoTracks(std::nullopt, {{external, "/videos/Movie.srt"}}, {}).hasChoices());
    MediaTracks oneAudio;
    oneAudio.tracks = {headerTrack(2, MediaTrack::Kind::audio)};
    EXPECT_FALSE(VideoTracks(oneAudio, {}, {}).hasChoices());
}
