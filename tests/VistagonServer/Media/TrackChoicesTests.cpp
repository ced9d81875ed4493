/*
 * Checks how a viewer's audio, subtitle, delay and title choices are stored for a video or its
 * folder and applied to the tracks found later. A choice is saved under a key made from the scope
 * and the resolved path, and a lookup tries the file before its folder. Tracks are kept as
 * TrackKeys, which selection matches against the current tracks, since numbers can change. The
 * store remembers what it read but must notice when the file changes, because several stores may
 * share it. The remaining tests cover damaged files, failed saves and names that are not UTF-8.
 */
#include "VistagonServer/Media/TrackChoices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Platform/AtomicFile.h"
#include "Platform/Paths.h"
#include "Platform/UserError.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using test::readFile;
using test::writeFile;
using Kind = MediaTrack::Kind;
using Text = std::optional<std::string>;

MediaTrack track(std::int64_t number, Kind kind, std::string codec, Text language, Text name = std::nullopt) {
    MediaTrack track;
    track.number = number;
    track.kind = kind;
    track.codec = std::move(codec);
    track.language = std::move(language);
    track.name = std::move(name);
    return track;
}

TrackChoice subtitlesOff() {
    TrackChoice choice;
    choice.subtitles = TrackChoice::Off{};
    return choice;
}

// The subtitles stay at their default, automatic, so the title alone tells one saved choice from
// another.
TrackChoice withTitle(std::int64_t title) {
    TrackChoice choice;
    choice.title = title;
    return choice;
}

// "/" as the file writes it.
std::string escaped(std::string_view text) {
    std::string result;
    for (const char character : text)
        result += character == '/' ? std::string("\\/") : std::string(1, character);
    return result;
}

// ---- Matching ----

struct MatchCase {
    const char* what;
    std::vector<MediaTrack> tracks;
    // The order is number, language, name, codec. An absent language or name is a value of its own
    // and equals only another absent one.
    TrackKey key;
    std::optional<std::int64_t> found;  // the number of the designated track
};

TEST(TrackKey, matchesByTheFirstPassThatFindsATrack) {
    const std::vector<MediaTrack> audio{track(1, Kind::audio, "A_DTS", "eng"),
                                        track(2, Kind::audio, "A_AC3", "eng", "Commentary")};
    // The passes compare number, language and name, then codec, language and name, then language
    // and name, then language and codec, then language alone. Language is part of each, so a
    // German key finds nothing here although number 1 and its codec agree. In the case of the
    // earlier pass, language and codec would give track 1, but language and the absent name are
    // tried before and give track 2.
    const std::vector<MatchCase> cases{
        {"pass 1: number, language and name", audio, {2, "eng", "Commentary", "A_TRUEHD"}, 2},
        {"pass 2: codec, language and name after a remux", audio, {7, "eng", std::nullopt, "A_DTS"}, 1},
        {"pass 3: language and the absent name", audio, {7, "eng", std::nullopt, "A_TRUEHD"}, 1},
        {"pass 4: language and codec", audio, {7, "eng", "Director", "A_AC3"}, 2},
        {"pass 5: the first track of the language", audio, {7, "eng", "Director", "A_TRUEHD"}, 1},
        {"another language designates none", audio, {1, "ger", std::nullopt, "A_DTS"}, std::nullopt},
        {"an absent language never equals a present one",
         audio,
         {1, std::nullopt, std::nullopt, "A_DTS"},
         std::nullopt},
        {"nor a present one an absent one",
         {track(1, Kind::audio, "A_DTS", std::nullopt)},
         {1, "eng", std::nullopt, "A_DTS"},
         std::nullopt},
        {"an absent language matches an absent one",
         {track(1, Kind::audio, "A_AC3", "eng"), track(3, Kind::audio, "A_AAC", std::nullopt)},
         {9, std::nullopt, std::nullopt, "A_DTS"},
         3},
        {"an earlier pass beats an earlier track",
         {track(1, Kind::audio, "A_AC3", "eng", "Commentary"), track(2, Kind::audio, "A_DTS", "eng")},
         {7, "eng", std::nullopt, "A_AC3"},
         2},
        {"kind and ordinal are not compared", {track(4, Kind::video, "A_DTS", "eng")}, {4, "eng", std::nullopt, ""}, 4},
        {"no tracks", {}, {1, "eng", std::nullopt, "A_DTS"}, std::nullopt},
    };
    for (const auto& test : cases) {
        const auto found = test.key.match(test.tracks);
        EXPECT_EQ(found ? std::optional(found->number) : std::nullopt, test.found) << test.what;
    }
}

TEST(TrackScope, rawValues) {
    EXPECT_EQ(rawValue(TrackScope::file), "file");
    EXPECT_EQ(rawValue(TrackScope::folder), "folder");
    EXPECT_EQ(trackScopeFromRawValue("file"), TrackScope::file);
    EXPECT_EQ(trackScopeFromRawValue("folder"), TrackScope::folder);
    // The stored texts are matched exactly, case included.
    EXPECT_EQ(trackScopeFromRawValue("Folder"), std::nullopt);
    EXPECT_EQ(trackScopeFromRawValue(""), std::nullopt);
}

// ---- The store ----

class TrackChoicesTest : public testing::Test {
protected:
    // It must be declared before the paths below, which are built from it.
    test::TemporaryFolder folder;
    // The Vistagon folder is not made in SetUp, so a store has to create it on its first save.
    std::filesystem::path file = folder / "Vistagon" / "TrackChoices.json";
    std::filesystem::path series = folder / "Movies" / "Series";
    std::filesystem::path episode1 = series / "Episode 1.mkv";
    std::filesystem::path episode2 = series / "Episode 2.mkv";

    // The episodes have to exist on disk, because links and real paths are resolved through the
    // file system; their content does not matter.
    void SetUp() override {
        writeFile(episode1, "");
        writeFile(episode2, "");
    }

    // The store's file holding `{"file:/x.mkv": entry}`, and what a store reads of it.
    std::optional<TrackChoice> decodedEntry(const std::string& entry) {
        writeFile(file, R"({"file:/x.mkv":)" + entry + "}");
        // A fresh store is made for each entry, so nothing read earlier can answer for it. The
        // scope is dropped because the key fixes it to the file.
        const auto found = TrackChoices(file).choice("/x.mkv");
        return found ? std::optional(found->first) : std::nullopt;
    }
};

TEST_F(TrackChoicesTest, keysAreResolvedAndStandardizedPaths) {
    std::filesystem::create_symlink(episode1, folder / "Link.mkv");
    std::filesystem::create_directory_symlink(series, folder / "Shows");
    // The temporary folder may itself lie behind a link, so the expected keys start from its real
    // path.
    const auto real = std::filesystem::canonical(episode1);
    // The last path goes through a folder that does not exist and back out with "..", and must
    // still reach the same video.
    const std::vector<std::filesystem::path> sameVideo{
        episode1, folder / "Link.mkv", folder / "Shows" / "Episode 1.mkv",
        series / "." / ".." / "Series" / "Episode 1.mkv",
        folder / "Movies" / "Missing" / ".." / "Series" / "Episode 1.mkv"};
    for (const auto& path : sameVideo) {
        EXPECT_EQ(TrackChoices::key(path, TrackScope::file), "file:" + real.string()) << path;
        // The folder is that of the video itself, not of the link: Link.mkv lies in the outer
        // folder, yet its folder key names Series.
        EXPECT_EQ(TrackChoices::key(path, TrackScope::folder), "folder:" + real.parent_path().string()) << path;
    }
    // For paths that are not on disk only the text is put in order: "." and ".." are worked out
    // and the rest is kept.
    EXPECT_EQ(TrackChoices::key("/Movies/Series/Episode 1.mkv", TrackScope::file), "file:/Movies/Series/Episode 1.mkv");
    EXPECT_EQ(TrackChoices::key("/Movies/Series/Episode 1.mkv", TrackScope::folder), "folder:/Movies/Series");
    EXPECT_EQ(TrackChoices::key("/Movies/./Series/../Series/New.mkv", TrackScope::file), "file:/Movies/Series/New.mkv");

    // A choice saved through the link is found by the real path.
    TrackChoices store(file);
    store.save(subtitlesOff(), TrackScope::file, folder / "Link.mkv");
    EXPECT_EQ(store.choice(episode1), std::pair(subtitlesOff(), TrackScope::file));
}

TEST_F(TrackChoicesTest, theFileBeatsItsFolderAndAFolderSaveRemovesOnlyTheFilesOwnEntry) {
    TrackChoices store(file);
    EXPECT_EQ(store.choice(episode1), std::nullopt);
    store.save(withTitle(1), TrackScope::file, episode1);
    store.save(withTitle(2), TrackScope::file, episode2);
    // A folder save must remove the saved video's own entry. Otherwise title 2 would go on beating
    // the folder's title 3 for the very video it was chosen on.
    store.save(withTitle(3), TrackScope::folder, episode2);
    // Episode 2's own entry went with the folder save; episode 1 keeps its own.
    EXPECT_EQ(store.choice(episode1), std::pair(withTitle(1), TrackScope::file));
    EXPECT_EQ(store.choice(episode2), std::pair(withTitle(3), TrackScope::folder));
    // This episode was never created, and the folder's choice still covers it.
    EXPECT_EQ(store.choice(series / "Episode 3.mkv"), std::pair(withTitle(3), TrackScope::folder));
    EXPECT_EQ(store.choice(folder / "Elsewhere.mkv"), std::nullopt);
    // The same from the file.
    TrackChoices reread(file);
    EXPECT_EQ(reread.choice(episode1), std::pair(withTitle(1), TrackScope::file));
    EXPECT_EQ(reread.choice(episode2), std::pair(withTitle(3), TrackScope::folder));
}

TEST_F(TrackChoicesTest, writesTheStoredFormat) {
    TrackChoice full;
    // A TrackKey is built from number, language, name and codec, in that order.
    full.audio = TrackKey(1, "eng", std::nullopt, "A_DTS");
    full.subtitles = TrackKey(3, std::nullopt, "Forced", "S_TEXT/UTF8");
    full.subtitleDelay = -1.5;
    full.title = 2;
    const auto other = series.parent_path() / "Other" / "Film.mkv";
    TrackChoices store(file);
    store.save(full, TrackScope::file, episode1);
    store.save(subtitlesOff(), TrackScope::folder, other);
    store.save(TrackChoice{}, TrackScope::folder, episode2);
    // The text is compared byte for byte. Fields come in alphabetical order, absent ones are left
    // out, slashes are escaped, and a chosen subtitle track sits under "track" and "_0". Subtitles
    // are written even when automatic, because an entry without them does not decode.
    EXPECT_EQ(readFile(file),
              "{\"" + escaped(TrackChoices::key(episode1, TrackScope::file))
                  + R"(":{"audio":{"codec":"A_DTS","language":"eng","number":1},"subtitleDelay":-1.5,)"
                    R"("subtitles":{"track":{"_0":{"codec":"S_TEXT\/UTF8","name":"Forced","number":3}}},"title":2},")"
                  + escaped(TrackChoices::key(other, TrackScope::folder)) + R"(":{"subtitles":{"off":{}}},")"
                  + escaped(TrackChoices::key(episode2, TrackScope::folder)) + R"(":{"subtitles":{"automatic":{}}}})");
    TrackChoices reread(file);
    EXPECT_EQ(reread.choice(episode1), std::pair(full, TrackScope::file));
    EXPECT_EQ(reread.choice(other), std::pair(subtitlesOff(), TrackScope::folder));
}

TEST_F(TrackChoicesTest, decodesEachEntryOnItsOwn) {
    const auto key = R"({"number":3,"codec":"S_TEXT/UTF8"})";
    TrackChoice track;
    track.subtitles = TrackKey(3, std::nullopt, std::nullopt, "S_TEXT/UTF8");
    // Just one known kind of subtitles has to be there, holding an object; unknown fields beside
    // it are ignored. A null counts as absent, and 2.0 passes as the whole number 2 where 1.5 does
    // not. Any field of the wrong type spoils the whole entry, not only itself.
    const std::vector<std::pair<std::string, std::optional<TrackChoice>>> cases{
        {R"({"subtitles":{"off":{}}})", subtitlesOff()},
        {R"({"subtitles":{"off":{},"later":1},"other":true})", subtitlesOff()},
        {R"({"subtitles":{"track":{"_0":)" + std::string(key) + "}}}", track},
        {R"({"subtitles":{"track":{"_0":{"number":3,"codec":"S_TEXT/UTF8","channels":2}}}})", track},
        {R"({"subtitles":{"automatic":{}},"audio":null,"title":2.0})", withTitle(2)},
        {R"({"subtitles":{"off":{},"automatic":{}}})", std::nullopt},
        {R"({"subtitles":{}})", std::nullopt},
        {R"({"subtitles":{"none":{}}})", std::nullopt},
        {R"({"subtitles":{"off":1}})", std::nullopt},
        {R"({"subtitles":{"track":{"number":3,"codec":"S_TEXT/UTF8"}}})", std::nullopt},
        {R"({"title":1})", std::nullopt},
        {R"({"subtitles":{"off":{}},"title":1.5})", std::nullopt},
        {R"({"subtitles":{"off":{}},"subtitleDelay":"1"})", std::nullopt},
        {R"({"subtitles":{"off":{}},"audio":{"codec":"A_DTS"}})", std::nullopt},
        {R"({"subtitles":{"off":{}},"audio":{"number":"1","codec":"A_DTS"}})", std::nullopt},
        {R"({"subtitles":{"off":{}},"audio":{"number":1}})", std::nullopt},
        {R"({"subtitles":{"off":{}},"audio":{"number":1,"codec":"A_DTS","language":7}})", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& [entry, expected] : cases)
        EXPECT_EQ(decodedEntry(entry), expected) << entry;
}

TEST_F(TrackChoicesTest, anUndecodableEntryIsDroppedTheRestKeptAndTheFileKeptAside) {
    // The first entry names two kinds of subtitles at once and cannot be decoded; the second is
    // sound.
    const auto original = R"({"file:/a.mkv":{"subtitles":{"off":{},"automatic":{}}},"file:/b.mkv":{"title":4,)"
                          R"("subtitles":{"automatic":{}}}})";
    writeFile(file, original);
    TrackChoices store(file);
    EXPECT_EQ(store.choice("/a.mkv"), std::nullopt);
    EXPECT_EQ(store.choice("/b.mkv"), std::pair(withTitle(4), TrackScope::file));
    store.save(subtitlesOff(), TrackScope::file, "/c.mkv");
    // The surviving entry is written out anew, with its fields sorted and its slashes escaped, so
    // only the damaged copy still holds the original bytes.
    EXPECT_EQ(readFile(file), R"({"file:\/b.mkv":{"subtitles":{"automatic":{}},"title":4},)"
                              R"("file:\/c.mkv":{"subtitles":{"off":{}}}})");
    EXPECT_EQ(readFile(store.damagedFile()), original);
}

TEST_F(TrackChoicesTest, aFileThatIsNotAnObjectIsMovedAsideBeforeTheNextSave) {
    // One text breaks off early, one is valid JSON but an array, and one is not text at all. Each
    // round uses a new store on the same path, so from the second round on an earlier damaged copy
    // is already there.
    for (const std::string damaged : {"{\"file:/a.mkv\":", "[1,2]", "\xff\xfe garbage"}) {
        writeFile(file, damaged);
        TrackChoices store(file);
        EXPECT_EQ(store.choice("/a.mkv"), std::nullopt);
        store.save(withTitle(1), TrackScope::file, "/b.mkv");
        // An older damaged copy is replaced.
        EXPECT_EQ(readFile(store.damagedFile()), damaged);
        EXPECT_EQ(readFile(file), R"({"file:\/b.mkv":{"subtitles":{"automatic":{}},"title":1}})");
        // Not kept aside again once the file is whole.
        store.save(withTitle(2), TrackScope::file, "/b.mkv");
        // Another move would have put the good file in place of the damaged one, and the lost
        // entries could no longer be looked up.
        EXPECT_EQ(readFile(store.damagedFile()), damaged);
    }
    // Nothing in an empty file is lost.
    std::filesystem::remove(folder / "Vistagon" / "TrackChoices.json.damaged");
    // White space alone counts as empty. The older damaged copy was removed first, or the check at
    // the end would find that one.
    writeFile(file, " \n");
    TrackChoices store(file);
    store.save(withTitle(1), TrackScope::file, "/b.mkv");
    EXPECT_FALSE(std::filesystem::exists(store.damagedFile()));
}

TEST_F(TrackChoicesTest, aChangeByAnotherProcessIsPickedUpAndSurvivesThisOnesSave) {
    // Two stores on one path stand for two processes: they share the file but nothing in memory.
    TrackChoices application(file);
    TrackChoices session(file);
    application.save(withTitle(1), TrackScope::file, episode1);
    // This store was made before the file existed, so it has to look at the file again when asked.
    EXPECT_EQ(session.choice(episode1), std::pair(withTitle(1), TrackScope::file));
    // The application saves without having looked since the session wrote.
    session.save(subtitlesOff(), TrackScope::folder, episode2);
    // The save must read the file again before it writes. Starting from its own last state, it
    // would write back a version without the folder's choice and so delete it.
    application.save(withTitle(3), TrackScope::file, folder / "Film.mkv");
    EXPECT_EQ(application.choice(episode2), std::pair(subtitlesOff(), TrackScope::folder));
    TrackChoices reread(file);
    EXPECT_EQ(reread.choice(episode1), std::pair(withTitle(1), TrackScope::file));
    EXPECT_EQ(reread.choice(episode2), std::pair(subtitlesOff(), TrackScope::folder));
    EXPECT_EQ(reread.choice(folder / "Film.mkv"), std::pair(withTitle(3), TrackScope::file));
}

TEST_F(TrackChoicesTest, twoStoresSavingAtOnceLoseNothing) {
    // Each store has its own mutex, so the file lock alone keeps them apart, as between two processes.
    constexpr int perStore = 20;
    // Each thread makes a store of its own. The 40 saves add different keys, so a save that wrote
    // over another's work would leave an entry missing.
    auto saveMany = [this](const std::string& prefix) {
        TrackChoices store(file);
        for (int index = 0; index < perStore; ++index)
            store.save(withTitle(index), TrackScope::file, folder / (prefix + std::to_string(index) + ".mkv"));
    };
    std::thread first(saveMany, "a");
    std::thread second(saveMany, "b");
    // Both threads must be finished before the file is read, or entries still to come would look
    // lost.
    first.join();
    second.join();
    TrackChoices reread(file);
    for (const auto* prefix : {"a", "b"})
        for (int index = 0; index < perStore; ++index)
            EXPECT_EQ(reread.choice(folder / (prefix + std::to_string(index) + ".mkv")),
                      std::pair(withTitle(index), TrackScope::file))
                << prefix << index;
}

TEST_F(TrackChoicesTest, aReplacedFileIsReadAgainEvenWithTheSameTimeAndSize) {
    writeFile(file, R"({"file:/a.mkv":{"title":1,"subtitles":{"off":{}}}})");
    const auto time = std::filesystem::last_write_time(file);
    TrackChoices store(file);
    // This first lookup makes the store read the file, so that the next one could be answered from
    // memory.
    ASSERT_TRUE(store.choice("/a.mkv"));
    AtomicFile::write(file, R"({"file:/a.mkv":{"title":2,"subtitles":{"off":{}}}})");
    // The new text differs in one digit and has the same length. With the old time put back,
    // neither size nor time shows the change, so the store must recognise a replaced file by
    // something else.
    std::filesystem::last_write_time(file, time);
    auto expected = subtitlesOff();
    expected.title = 2;
    EXPECT_EQ(store.choice("/a.mkv"), std::pair(expected, TrackScope::file));
}

TEST_F(TrackChoicesTest, deletingTheFileEmptiesTheStore) {
    TrackChoices store(file);
    store.save(withTitle(1), TrackScope::folder, episode1);
    // The entry is in memory at this point, and the lookup after the removal must not be answered
    // from it.
    ASSERT_TRUE(store.choice(episode2));
    std::filesystem::remove(file);
    EXPECT_EQ(store.choice(episode2), std::nullopt);
}

TEST_F(TrackChoicesTest, aNonFiniteDelayIsRefusedAndNothingChanges) {
    TrackChoices store(file);
    for (const double delay :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        auto choice = subtitlesOff();
        choice.subtitleDelay = delay;
        // The message is checked as well as the type, which is why this is not an EXPECT_THROW. A
        // save that does not throw reaches ADD_FAILURE.
        try {
            store.save(choice, TrackScope::file, episode1);
            ADD_FAILURE() << delay;
        } catch (const UserError& error) {
            EXPECT_STREQ(error.what(), "The subtitle delay must be a finite number of seconds.");
        }
    }
    // The delay has to be refused before the choice reaches memory or the file; JSON has no number
    // for these values either.
    EXPECT_EQ(store.choice(episode1), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(TrackChoicesTest, aFailedSaveKeepsTheChoiceInMemory) {
    // A plain file stands where the store needs a folder, so the folder cannot be created and the
    // write must fail.
    writeFile(folder / "blocker", "a file where the folder should be");
    TrackChoices store(folder / "blocker" / "TrackChoices.json");
    EXPECT_THROW(store.save(withTitle(5), TrackScope::file, episode1), UserError);
    // Unlike a refused delay, the choice itself is valid, so it stays in force for this store
    // although it could not be written.
    EXPECT_EQ(store.choice(episode1), std::pair(withTitle(5), TrackScope::file));
}

TEST_F(TrackChoicesTest, theStandardStoreLivesInTheDataFolder) {
    // XDG_DATA_HOME must be set when this runs, because a path cannot be built from a null
    // pointer.
    EXPECT_EQ(TrackChoices::standardFile(),
              std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Vistagon" / "TrackChoices.json");
}

// ---- Selections ----

TEST_F(TrackChoicesTest, resolvesAChoiceAgainstTheCurrentTracks) {
    VideoTracks tracks;
    // Audio and subtitle tracks share one numbering in the file, while those with an EXTERNAL
    // codec have numbers from 10000 up.
    tracks.audio = {track(1, Kind::audio, "A_DTS", "eng"), track(2, Kind::audio, "A_AC3", "eng", "Commentary")};
    tracks.subtitles = {track(3, Kind::subtitle, "S_TEXT/UTF8", "eng"), track(4, Kind::subtitle, "S_HDMV/PGS", "ger"),
                        track(10000, Kind::subtitle, "EXTERNAL/SRT", "fre"),
                        track(10001, Kind::subtitle, "EXTERNAL/SRT", "eng")};
    TrackChoices store(file);

    // With nothing saved the selection is the default one: automatic subtitles and no delay.
    EXPECT_EQ(store.selection(episode1, tracks), TrackSelection{});
    EXPECT_EQ(TrackSelection{}.subtitleDelay, 0);
    EXPECT_TRUE(TrackSelection{}.subtitlesAutomatic());

    // The subtitle file was 10000 before a French one came beside it: pass 2 finds it by codec, language and name.
    TrackChoice choice;
    // Number 7 and TrueHD are not among the tracks, so the key matches by language and absent name
    // and gives the first audio track.
    choice.audio = TrackKey(7, "eng", std::nullopt, "A_TRUEHD");
    // Codec is compared before language and name alone; otherwise the embedded English track 3,
    // which has no name either, would be found first.
    choice.subtitles = TrackKey(10000, "eng", std::nullopt, "EXTERNAL/SRT");
    choice.subtitleDelay = 1.5;
    choice.title = 3;
    store.save(choice, TrackScope::folder, episode1);
    auto selection = store.selection(episode1, tracks);
    EXPECT_EQ(selection.audio, tracks.audio[0]);
    // The pointer is null unless a subtitle track is selected, so it is checked before it is
    // followed.
    ASSERT_NE(selection.subtitleTrack(), nullptr);
    EXPECT_EQ(*selection.subtitleTrack(), tracks.subtitles[3]);
    EXPECT_EQ(selection.scope, TrackScope::folder);
    EXPECT_EQ(selection.subtitleDelay, 1.5);

    // A picture track's key resolves to automatic; an audio key without language designates no track here.
    choice.audio = TrackKey(1, std::nullopt, std::nullopt, "A_DTS");
    choice.subtitles = TrackKey(4, "ger", std::nullopt, "S_HDMV/PGS");
    choice.subtitleDelay.reset();
    // This save is for the file and so beats the folder's choice made above, without removing it.
    store.save(choice, TrackScope::file, episode1);
    // The scope is that of the saved choice even though neither key led to a track, and an absent
    // delay becomes 0.
    EXPECT_EQ(store.selection(episode1, tracks),
              (TrackSelection{std::nullopt, TrackSelection::Automatic{}, TrackScope::file, 0}));

    // Off is kept apart from automatic, so a viewer who turned subtitles off does not get them
    // back from a subtitle file.
    store.save(subtitlesOff(), TrackScope::file, episode1);
    EXPECT_EQ(store.selection(episode1, tracks),
              (TrackSelection{std::nullopt, TrackSelection::Off{}, TrackScope::file, 0}));
}

TEST_F(TrackChoicesTest, videosNamedInLatin1KeepTheirChoicesAcrossARestart) {
    // A lone E9 or E8 byte is not valid UTF-8, so these names cannot go into JSON as they are.
    const auto latin1 = folder / "Caf\xE9";
    const auto video = latin1 / "Fr\xE8re.mkv";
    writeFile(video, "");
    const auto real = std::filesystem::canonical(video);
    // The key holds the path's stored form, which Platform's tests spell out byte by byte.
    EXPECT_EQ(TrackChoices::key(video, TrackScope::file), "file:" + Paths::storedText(real));
    EXPECT_EQ(TrackChoices::key(video, TrackScope::folder), "folder:" + Paths::storedText(real.parent_path()));
    // The first "file:" is the scope and the second begins the stored form, which for such a name
    // is a file URL.
    EXPECT_TRUE(TrackChoices::key(video, TrackScope::file).starts_with("file:file:///"));
    // Each save goes through a store of its own, so the second has to take over the first one's
    // entry from the file.
    TrackChoices(file).save(withTitle(2), TrackScope::file, video);
    TrackChoices(file).save(withTitle(3), TrackScope::folder, latin1 / "Other.mkv");

    // A fresh store, as the next run of the program makes, finds both; a UTF-8 name with U+FFFD is another video.
    TrackChoices reread(file);
    EXPECT_EQ(reread.choice(video), std::pair(withTitle(2), TrackScope::file));
    EXPECT_EQ(reread.choice(latin1 / "Third.mkv"), std::pair(withTitle(3), TrackScope::folder));
    // If bad bytes were replaced by U+FFFD, this different name would share the Latin-1 video's
    // key and its choices.
    EXPECT_EQ(reread.choice(folder / "Caf\uFFFD" / "Fr\uFFFDre.mkv"), std::nullopt);
    // Nothing was replaced on the way into the file either, so the original bytes can be recovered
    // from the key.
    EXPECT_EQ(readFile(file).find("\uFFFD"), std::string::npos);
}

}  // namespace
}  // namespace vistagon
