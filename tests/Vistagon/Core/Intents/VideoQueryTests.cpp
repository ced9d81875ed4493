// The videos intents can name, read from the library folders on disk: the entities, the search and the suggestions.
#include "Vistagon/Core/Intents/VideoQuery.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "Platform/Paths.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "tests/Vistagon/Core/ModelHarness.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives each test real files in a library folder and a query that reads them. The tests write
// files with video(), and the helpers run the query's coroutines on the harness and reduce the
// answers to ids or titles.
class VideoQueryTest : public testing::Test {
protected:
    VideoQueryTest() {
        fs::create_directories(harness.folder / "library");
        // The stored setting and the paths from video() both start from this canonical path, so
        // the ids a test expects begin with the same text as those the query finds.
        library = LibraryFolders::canonicalPath(harness.folder / "library");
        // The query member is already built when this body runs, so it has to read the folders
        // when it is asked and not when it is made.
        harness.defaults->setString(LibraryFolders::storageKey, LibraryFolders::json({library}));
    }

    fs::path video(const std::string& relativePath) {
        const auto path = library / relativePath;
        // The content is plain text: the file counts as a video by its name alone.
        test::writeFile(path, "a file with a video's name");
        return path;
    }

    static std::string id(const fs::path& file) { return Paths::storedText(file); }

    std::vector<VideoEntity> matching(std::string text) { return harness.run(query.entitiesMatching(std::move(text))); }
    std::vector<VideoEntity> entities(std::vector<std::string> ids) {
        return harness.run(query.entities(std::move(ids)));
    }
    std::vector<VideoEntity> suggested() { return harness.run(query.suggestedEntities()); }

    static std::vector<std::string> titles(const std::vector<VideoEntity>& found) {
        std::vector<std::string> names;
        for (const auto& entity : found)
            names.push_back(entity.title);
        return names;
    }

    test::ModelHarness harness;
    // Must stay below harness, whose defaults, history and pool its initializer uses.
    VideoQuery query{*harness.defaults, *harness.history, harness.pool};
    fs::path library;
};

TEST_F(VideoQueryTest, TheSearchMatchesEveryWordInTheRelativePathIgnoringCaseAndAccents) {
    const auto episode = video("Show/Season 1/Show.S01E02.mkv");
    video("Café Society.mkv");
    video("Show 2019/Pilot.mkv");
    video("Other 2019.mkv");
    // Here the accent is a separate combining character, U+0301, after a plain e. "cafe" and
    // "CAFÉ" must both find this spelling as well.
    video("Cafe\xcc\x81 Noir.mkv");
    struct Case {
        std::string text;
        std::vector<std::string> titles;
    };
    // Words may match in different parts of the path and in any order. "2019 show" finds Pilot
    // through its folder "Show 2019", while "Other 2019" lacks the word show. "mkv show" shows
    // that the extension counts too.
    const std::vector<Case> cases = {
        {"s01e02", {"Show S01E02"}},
        {"cafe", {"Café Society", "Cafe\xcc\x81 Noir"}},
        {"CAFÉ", {"Café Society", "Cafe\xcc\x81 Noir"}},
        {"show 2019", {"Pilot"}},
        {"2019\t show", {"Pilot"}},
        {"2019", {"Other 2019", "Pilot"}},
        // The folder's name counts, the library folder's own path does not.
        {"season", {"Show S01E02"}},
        {"library", {}},
        {"mkv show", {"Show S01E02", "Pilot"}},
        {"nothing here", {}},
    };
    for (const auto& [text, expected] : cases) {
        auto found = titles(matching(text));
        // Both sides are sorted because this table is about which videos match. The order of the
        // results is checked in the tests that follow.
        std::sort(found.begin(), found.end());
        auto sorted = expected;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(found, sorted) << text;
    }
    const auto found = matching("s01e02");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front(), (VideoEntity{episode.string(), "Show S01E02", "Show/Season 1"}));
    // Directly in the library folder: no detail.
    EXPECT_EQ(matching("society").at(0), (VideoEntity{(library / "Café Society.mkv").string(), "Café Society", ""}));
    // Without words, everything.
    EXPECT_EQ(matching("  ").size(), 5u);
}

TEST_F(VideoQueryTest, SixtyMatchesGiveTheFirstFiftyInLibraryOrderAndAHugeTextIsAnswered) {
    // The padding to two digits makes the order of the names the order of the numbers, so the
    // first fifty are 01 to 50.
    for (int number = 1; number <= 60; ++number)
        video(fmt::format("Clip {:02}.mkv", number));
    const auto found = matching("clip");
    ASSERT_EQ(found.size(), 50u);
    EXPECT_EQ(found.front().title, "Clip 01");
    EXPECT_EQ(found.back().title, "Clip 50");

    // A hundred thousand words, of which 1000 differ (w0 to w999), and after them a single word of
    // 1,048,576 letters. No clip contains them, so both must come back empty.
    std::string words;
    for (int number = 0; number < 100'000; ++number)
        words += fmt::format("w{} ", number % 1000);
    EXPECT_TRUE(matching(words).empty());
    EXPECT_TRUE(matching(std::string(1 << 20, 'c')).empty());
}

TEST_F(VideoQueryTest, IdentifiersFindTheirFilesThroughLinksAndNothingWhenGone) {
    const auto kept = video("Show/Show.S01E01.mkv");
    const auto deleted = video("Show/Show.S01E02.mkv");
    // A lone E9 byte is é in Latin-1 but not valid UTF-8, so this name cannot be shown as it is.
    const auto latin1 = video("Caf\xe9.mkv");
    fs::remove(deleted);
    // A second way to the Show folder that lies outside the library. An id through it must still
    // lead to the file inside.
    fs::create_directory_symlink(library / "Show", harness.folder / "linked");
    test::writeFile(harness.folder / "outside.mkv", "a video outside the library");
    std::vector<std::string> many;
    // Ten thousand ids that name nothing come before the one real id, which must still be found.
    for (int number = 0; number < 10'000; ++number)
        many.push_back(fmt::format("/nowhere/{}.mkv", number));
    many.push_back(id(kept));

    EXPECT_EQ(titles(entities({id(harness.folder / "linked" / "Show.S01E01.mkv")})),
              std::vector<std::string>{"Show S01E01"});
    EXPECT_TRUE(entities({id(deleted)}).empty());
    EXPECT_TRUE(entities({id(harness.folder / "outside.mkv")}).empty());
    // A path relative to the library folder is not an id, and neither is an empty text.
    EXPECT_TRUE(entities({"Show/Show.S01E01.mkv", ""}).empty());
    EXPECT_EQ(titles(entities({id(library / "Show" / ".." / "Show" / "Show.S01E01.mkv")})),
              std::vector<std::string>{"Show S01E01"});
    // In library order, whatever the order asked.
    EXPECT_EQ(titles(entities({id(kept), id(latin1)})), (std::vector<std::string>{"Caf\uFFFD", "Show S01E01"}));
    EXPECT_EQ(titles(entities(many)), std::vector<std::string>{"Show S01E01"});

    // A Latin-1 name is listed with U+FFFD and named losslessly.
    const auto entity = entities({id(latin1)}).at(0);
    EXPECT_TRUE(entity.id.starts_with("file:///")) << entity.id;
    EXPECT_TRUE(entity.id.ends_with("/Caf%E9.mkv")) << entity.id;
    // The id must give back the very bytes of the name, which the title with its replacement
    // character could not.
    EXPECT_EQ(VideoEntity::file(entity.id), latin1);
    EXPECT_EQ(titles(matching("caf")), (std::vector<std::string>{"Caf\uFFFD"}));
}

TEST_F(VideoQueryTest, SuggestionsAreTheContinueWatchingVideosThenTheFirstThirtyOthers) {
    std::vector<fs::path> files;
    // Every file is called Video, so the titles are all alike and the folder in each detail tells
    // them apart. Three digits keep the folders in the order of their numbers.
    for (int number = 1; number <= 100; ++number)
        files.push_back(video(fmt::format("Folder {:03}/Video.mkv", number)));
    // Started in three folders, the newest first on the list.
    for (const int number : {40, 7, 90}) {
        harness.history->record(TelevisionPlayback{TelevisionPlaybackState::playing, std::nullopt, 120, 1800, {}},
                                VideoURL::file(files[static_cast<std::size_t>(number - 1)]), 0);
        // Gives each record a later time than the one before. Recorded as 40, 7, 90, they are
        // expected back as 90, 7, 40.
        harness.clock.advance(1min);
    }
    const auto found = suggested();
    ASSERT_EQ(found.size(), 33u);
    std::vector<std::string> details;
    for (const auto& entity : found)
        details.push_back(entity.detail);
    const std::vector<std::string> leading{"Folder 090", "Folder 007", "Folder 040"};
    EXPECT_EQ(std::vector<std::string>(details.begin(), details.begin() + 3), leading);
    std::vector<std::string> others;
    // Folder 007 is already among the leading three and must not appear twice, so the thirty
    // others are 001 to 031 without it. 040 and 090 lie beyond that range and need no exception.
    for (int number = 1; others.size() < 30; ++number)
        if (number != 7)
            others.push_back(fmt::format("Folder {:03}", number));
    EXPECT_EQ(std::vector<std::string>(details.begin() + 3, details.end()), others);
}

TEST_F(VideoQueryTest, WithoutLibraryFoldersEveryOperationIsEmpty) {
    video("Film.mkv");
    // Replaces the constructor's setting with an empty list. The film is still on disk, so the
    // empty answers come from the setting alone.
    harness.defaults->setString(LibraryFolders::storageKey, "[]");
    EXPECT_TRUE(matching("").empty());
    EXPECT_TRUE(entities({id(library / "Film.mkv")}).empty());
    EXPECT_TRUE(suggested().empty());
}

}  // namespace
}  // namespace vistagon
