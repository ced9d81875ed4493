/*
 * Checks how the library gets from one video to the next. File names are split into a title and an
 * episode code; neighbours come from the sorted order of a group, and nextEpisode accepts the
 * following neighbour only if it belongs with the current file. NextVideo::after puts the queue,
 * the Next command and the play-next setting on top of that. Most tests use paths that don't
 * exist; the one about links needs real files.
 */
#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "Platform/Text.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Library/LibraryGroup.h"
#include "VistagonServer/Library/NextVideo.h"
#include "tests/support/TestSupport.h"

namespace {

using vistagon::Episode;
using vistagon::LibraryGroup;
using vistagon::Neighbours;
using vistagon::NextVideo;
using Paths = std::vector<std::filesystem::path>;

// The code is the first S-and-E group with one to three episode digits that doesn't directly
// follow a letter or digit. It is upper-cased but not padded: s1e5 becomes S1E5. The title is the
// text before it, with dots and underscores turned into spaces and separators trimmed from the
// end. If only separators or nothing precede the code, the whole name without extension is the
// title. Without a code the name stays as it is, dots included.
TEST(Episode, CodesAndTitlesOfFileNames) {
    struct Case {
        std::string file;
        Episode episode;
    };
    const std::vector<Case> cases = {
        {"Show.Name.S01E02.720p.mkv", {"Show Name", "S01E02"}},
        {"show_name_s1e5.mp4", {"show name", "S1E5"}},
        {"Show Name - S02E10 - Pilot.mkv", {"Show Name", "S02E10"}},
        {"Show.S01E123.mkv", {"Show", "S01E123"}},
        {"S01E01.mkv", {"S01E01", "S01E01"}},
        {"Show.S01E1234.mkv", {"Show.S01E1234", std::nullopt}},
        {"MyShowS01E02.mkv", {"MyShowS01E02", std::nullopt}},
        {"Film 2019.mkv", {"Film 2019", std::nullopt}},
        {"a.b.c.mkv", {"a.b.c", std::nullopt}},
        {"Show__..S01E02 S01E03.mkv", {"Show", "S01E02"}},
        {"Écoute -s03e04.mkv", {"Écoute", "S03E04"}},
        {"Show 2S01E02.mkv", {"Show 2S01E02", std::nullopt}},
        {"Show.S١E٢.mkv", {"Show", "S١E٢"}},  // any Unicode decimal digits
        {"Bad \xff.S01E02.mkv", {"Bad \xff", "S01E02"}},
        {"Show\u00A0-\u3000S01E02.mkv", {"Show", "S01E02"}},
        {"-_.S01E02.mkv", {"-_.S01E02", "S01E02"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.file);
        // The folder "Season 1" must not supply a code or title for names that lack them, such as
        // "Film 2019.mkv".
        EXPECT_EQ(LibraryGroup::episode("/Library/Season 1/" + testCase.file), testCase.episode);
    }
}

class NextVideoTest : public testing::Test {
protected:
    void SetUp() override { vistagon::text::pinCollationLocale("en_US"); }
    void TearDown() override { vistagon::text::pinCollationLocale(std::nullopt); }

    // Paths that need not exist: canonical paths of missing files are their standardised text.
    std::vector<LibraryGroup> groups = {
        LibraryGroup("/TV", "TV",
                     {"/TV/Show S01E01.mkv", "/TV/Show S01E02.mkv", "/TV/Season 1/Show S01E10.mkv",
                      "/TV/Season 2/Show S02E01.mkv", "/TV/Season 3/Other S01E01.mkv", "/TV/Season 4/Film A.mkv",
                      "/TV/Season 4/Film B.mkv", "/TV/Season 5/Film C.mkv", "/TV/Season 6/show s01e01.mkv",
                      "/TV/Season 7/SHOW S01E02.mkv", "/TV/Season 8/Café S01E01.mkv", "/TV/Season 9/Cafe S01E02.mkv"}),
        LibraryGroup("/Films", "Films", {"/Films/A.mkv", "/Films/B.mkv"}),
    };
};

TEST_F(NextVideoTest, NeighboursStayInTheirGroup) {
    // Sorted order, not the order given to the constructor: the Season folders come first and the
    // two files directly in /TV last. The indices below rely on this, so tv[3] is Season 4/Film
    // A.mkv.
    const auto& tv = groups[0].files();
    EXPECT_EQ(tv[0], "/TV/Season 1/Show S01E10.mkv");
    EXPECT_EQ(LibraryGroup::neighbours(tv[0], groups), (Neighbours{std::nullopt, tv[1]}));
    EXPECT_EQ(LibraryGroup::neighbours(tv[3], groups), (Neighbours{tv[2], tv[4]}));
    EXPECT_EQ(LibraryGroup::neighbours(tv.back(), groups), (Neighbours{tv[tv.size() - 2], std::nullopt}));
    EXPECT_EQ(LibraryGroup::neighbours("/Films/A.mkv", groups), (Neighbours{std::nullopt, "/Films/B.mkv"}));
    // The path is standardised before the lookup, so it matches although the folder Old doesn't
    // exist.
    EXPECT_EQ(LibraryGroup::neighbours("/Films/./Old/../A.mkv", groups), (Neighbours{std::nullopt, "/Films/B.mkv"}));
    // An unknown file gives nullopt. That differs from a Neighbours with both sides empty, which
    // means a known file that is alone in its group.
    EXPECT_EQ(LibraryGroup::neighbours("/Films/C.mkv", groups), std::nullopt);
    EXPECT_EQ(LibraryGroup::neighbours("/Films/A.mkv", {}), std::nullopt);

    // Overlapping folders: the first group that holds the file answers.
    const std::vector<LibraryGroup> overlapping = {LibraryGroup("/Films/Sub", "Sub", {"/Films/A.mkv"}), groups[1]};
    // Sub lists A.mkv as its only file, so both sides are empty. The second group would have
    // answered B.mkv.
    EXPECT_EQ(LibraryGroup::neighbours("/Films/A.mkv", overlapping), (Neighbours{}));
}

// Only the file directly after the current one in its group is considered. It counts if it shares
// the folder, with or without codes, or if both names have codes and equal titles. Titles are
// compared without regard to case and accents, so "show" leads to "SHOW" and "Café" to "Cafe". The
// numbers need not be consecutive: S01E10 leads to S02E01.
TEST_F(NextVideoTest, NextEpisodeFollowsTheFolderOrTheSeries) {
    struct Case {
        std::filesystem::path file;
        std::optional<std::filesystem::path> next;
    };
    const std::vector<Case> cases = {
        {"/TV/Show S01E01.mkv", "/TV/Show S01E02.mkv"},
        {"/TV/Season 1/Show S01E10.mkv", "/TV/Season 2/Show S02E01.mkv"},
        {"/TV/Season 2/Show S02E01.mkv", std::nullopt},  // the next one is another series
        {"/TV/Season 4/Film A.mkv", "/TV/Season 4/Film B.mkv"},
        {"/TV/Season 4/Film B.mkv", std::nullopt},  // no codes, different folders
        {"/TV/Season 6/show s01e01.mkv", "/TV/Season 7/SHOW S01E02.mkv"},
        {"/TV/Season 8/Café S01E01.mkv", "/TV/Season 9/Cafe S01E02.mkv"},
        {"/TV/Season 9/Cafe S01E02.mkv", std::nullopt},
        {"/Films/B.mkv", std::nullopt},
        {"/Elsewhere/A.mkv", std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.file);
        EXPECT_EQ(LibraryGroup::nextEpisode(testCase.file, groups), testCase.next);
    }
}

// A queued video wins over everything else, even with no current video or with the setting off.
// Without a queue or a current video there is nothing to play. After a finished video the answer
// is the next episode, and only if the setting is on. After a Next command it is simply the
// following file of the group, whatever the setting.
TEST_F(NextVideoTest, AfterACommandOrAFinishedVideo) {
    const std::filesystem::path first = "/TV/Season 4/Film B.mkv";
    const std::filesystem::path last = "/Films/B.mkv";
    struct Case {
        std::optional<std::filesystem::path> current;
        // In the order in which after() takes them. With finished false, the case stands for a
        // Next command.
        bool queued, finished, playNextEpisode;
        std::optional<NextVideo> next;
    };
    const std::vector<Case> cases = {
        {std::nullopt, true, false, false, NextVideo::upNext()},
        {first, true, true, false, NextVideo::upNext()},
        {last, true, false, true, NextVideo::upNext()},
        {std::nullopt, false, false, true, std::nullopt},
        {first, false, true, true, std::nullopt},  // the next file is not the next episode
        {first, false, true, false, std::nullopt},
        {"/TV/Show S01E01.mkv", false, true, false, std::nullopt},
        {"/TV/Show S01E01.mkv", false, true, true, NextVideo::library("/TV/Show S01E02.mkv")},
        {first, false, false, false, NextVideo::library("/TV/Season 5/Film C.mkv")},  // Next ignores the episode rule
        {last, false, false, true, std::nullopt},
        {last, false, true, true, std::nullopt},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(index);
        const auto& testCase = cases[index];
        EXPECT_EQ(
            NextVideo::after(testCase.current, testCase.queued, testCase.finished, testCase.playNextEpisode, groups),
            testCase.next);
    }
    // file() returns a pointer, null for upNext. The temporary NextVideo lives until the
    // comparison is done, so reading through the pointer here is valid; keeping the pointer for a
    // later statement would not be.
    EXPECT_EQ(*NextVideo::library("/a.mkv").file(), "/a.mkv");
    EXPECT_EQ(NextVideo::upNext().file(), nullptr);
}

TEST(NextVideo, FileReachedThroughALinkIsFoundInItsGroup) {
    vistagon::test::TemporaryFolder folder;
    // The temporary folder may itself lie behind a link. Resolving it first lets the expected
    // paths below match the resolved results exactly.
    const std::filesystem::path base = vistagon::LibraryFolders::canonicalPath(folder.path());
    vistagon::test::writeFile(base / "TV/Show S01E01.mkv", "1");
    vistagon::test::writeFile(base / "TV/Show S01E02.mkv", "2");
    std::filesystem::create_directory_symlink(base / "TV", base / "Linked");
    const auto groups = LibraryGroup::scan({base / "TV"});
    // The link is resolved for the lookup, and the answer is the group's own path under TV, not
    // one under Linked.
    EXPECT_EQ(LibraryGroup::nextEpisode(base / "Linked/Show S01E01.mkv", groups), base / "TV/Show S01E02.mkv");
    EXPECT_EQ(LibraryGroup::nextEpisode(base / "TV/../Linked/./Show S01E01.mkv", groups), base / "TV/Show S01E02.mkv");
}

TEST(NextVideo, PlayNextEpisodeSettingIsOnUnlessFalse) {
    vistagon::test::TemporaryFolder folder;
    vistagon::Defaults defaults(folder / "defaults.json");
    EXPECT_TRUE(NextVideo::playNextEpisode(defaults));
    defaults.setString("playNextEpisode", "no");
    // A value that isn't a boolean counts as unset, so even the string "no" leaves the setting on.
    EXPECT_TRUE(NextVideo::playNextEpisode(defaults));
    defaults.setBool("playNextEpisode", false);
    EXPECT_FALSE(NextVideo::playNextEpisode(defaults));
}

}  // namespace
