/*
 * Checks how LibraryGroup turns folders into sorted lists of videos. Most tests create files under
 * a temporary folder, scan it and compare root, files and relative paths; two pass paths straight
 * to the constructor. Files and relative paths are parallel lists, both in the Finder order of the
 * relative paths. The last test runs the same scan through the coroutine load on a thread pool.
 */
#include "VistagonServer/Library/LibraryGroup.h"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/Text.h"
#include "Platform/ThreadPool.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "tests/support/TestSupport.h"

namespace {

using vistagon::LibraryGroup;
using vistagon::test::TemporaryFolder;
using vistagon::test::writeFile;
using Paths = std::vector<std::filesystem::path>;
using Strings = std::vector<std::string>;

class LibraryGroupTest : public testing::Test {
protected:
    // The expected orders below depend on the collation locale, so it is pinned before a test body
    // builds its groups.
    void SetUp() override { vistagon::text::pinCollationLocale("en_US"); }
    void TearDown() override { vistagon::text::pinCollationLocale(std::nullopt); }

    // The files all get the same contents, so a scan can tell a video from notes.txt only by its
    // name.
    void make(const Strings& relativePaths, const std::filesystem::path& under) {
        for (const auto& path : relativePaths)
            writeFile(under / path, "video");
    }

    TemporaryFolder folder;
    // Resolved because scan returns files under the resolved folder; a link in the temporary path
    // would otherwise break the comparisons. It is built from folder and so has to follow it.
    std::filesystem::path base = vistagon::LibraryFolders::canonicalPath(folder.path());
};

TEST_F(LibraryGroupTest, FilesAreInFinderOrderOfTheirRelativePaths) {
    // Digits compare as numbers, so Show 2 precedes Show 10, and a sub-folder's files sort among
    // the others by their whole relative path. notes.txt and .hidden.mkv must be left out. A.mkv
    // and a.mkv are two files only on a case-sensitive file system.
    make({"Z.mkv", "Show 10.mkv", "Season 1/B.mkv", "Banana.mkv", "Show 2.mkv", "apple.mkv", "A.mkv", "Episode 10.mkv",
          "Episode 9.mkv", "a.mkv", "notes.txt", ".hidden.mkv"},
         base / "Movies");
    const auto groups = LibraryGroup::scan({base / "Movies"});
    ASSERT_EQ(groups.size(), 1U);
    EXPECT_EQ(groups[0].name(), "Movies");
    EXPECT_EQ(groups[0].root(), base / "Movies");
    // "A" and "a" collate equal and then go by code point.
    EXPECT_EQ(groups[0].paths(), (Strings{"A.mkv", "a.mkv", "apple.mkv", "Banana.mkv", "Episode 9.mkv",
                                          "Episode 10.mkv", "Season 1/B.mkv", "Show 2.mkv", "Show 10.mkv", "Z.mkv"}));
    ASSERT_EQ(groups[0].files().size(), groups[0].paths().size());
    for (std::size_t index = 0; index < groups[0].files().size(); ++index)
        EXPECT_EQ(groups[0].files()[index], base / "Movies" / groups[0].paths()[index]);
}

// The result has one group per folder in the order given, so a missing folder still takes its
// place as an empty group. The overlapping folders each list Show S01E01.mkv, with a path relative
// to their own root. The two folders called Movies get their parent's name added.
TEST_F(LibraryGroupTest, OneGroupPerFolderEvenWhenMissingOrOverlapping) {
    make({"Season 1/Show S01E01.mkv", "Film.mp4"}, base / "Library/Movies");
    const Paths folders = {base / "Library/Movies", base / "Missing/Movies", base / "Library/Movies/Season 1",
                           base / "Library"};
    const auto groups = LibraryGroup::scan(folders);
    ASSERT_EQ(groups.size(), 4U);
    EXPECT_EQ(groups[0].name(), "Movies (Library)");
    EXPECT_EQ(groups[0].paths(), (Strings{"Film.mp4", "Season 1/Show S01E01.mkv"}));
    EXPECT_EQ(groups[1].name(), "Movies (Missing)");
    EXPECT_TRUE(groups[1].files().empty());
    EXPECT_TRUE(groups[1].paths().empty());
    EXPECT_EQ(groups[2].paths(), Strings{"Show S01E01.mkv"});
    EXPECT_EQ(groups[3].paths(), (Strings{"Movies/Film.mp4", "Movies/Season 1/Show S01E01.mkv"}));
    EXPECT_TRUE(LibraryGroup::scan({}).empty());
}

TEST_F(LibraryGroupTest, FolderListedThroughALinkKeepsItsRootAndRelativePaths) {
    make({"Show/A.mkv"}, base / "Real");
    std::filesystem::create_directory_symlink(base / "Real", base / "Linked");
    // Entering this link would list A.mkv a second time.
    std::filesystem::create_directory_symlink(base / "Real/Show", base / "Real/ShowLink");
    const auto groups = LibraryGroup::scan({base / "Linked"});
    ASSERT_EQ(groups.size(), 1U);
    EXPECT_EQ(groups[0].root(), base / "Linked");
    // The walk finds the files under the resolved folder and does not enter the linked sub-folder.
    EXPECT_EQ(groups[0].files(), Paths{base / "Real/Show/A.mkv"});
    // Relative to the resolved root: the files lie under Real while root() keeps the path through
    // Linked, so cutting root() off their paths would not work.
    EXPECT_EQ(groups[0].paths(), Strings{"Show/A.mkv"});
}

TEST_F(LibraryGroupTest, RelativePathOfFilesOutsideTheRootIsTheirName) {
    writeFile(base / "Elsewhere/Outside.mkv", "video");
    std::filesystem::create_directories(base / "Movies");
    std::filesystem::create_symlink(base / "Elsewhere/Outside.mkv", base / "Movies/Link.mkv");
    const LibraryGroup group(base / "Movies", "Movies",
                             {base / "Movies/Link.mkv", base / "Movies/./Sub/../Inside.mkv", "/Other/Stray.mkv"});
    // A link to a file elsewhere is named as it was passed in.
    EXPECT_EQ(group.paths(), (Strings{"Inside.mkv", "Link.mkv", "Stray.mkv"}));
    // files() keeps the paths as they were passed in, "./Sub/.." included; only the relative path
    // is standardised.
    EXPECT_EQ(group.files(),
              (Paths{base / "Movies/./Sub/../Inside.mkv", base / "Movies/Link.mkv", "/Other/Stray.mkv"}));

    const LibraryGroup top("/", "-", {"/Movies/Season 1/B.mkv", "/A.mkv"});
    // For the root folder "/" the relative path is the bare file name, so B.mkv loses its
    // sub-folders.
    EXPECT_EQ(top.paths(), (Strings{"A.mkv", "B.mkv"}));
}

TEST_F(LibraryGroupTest, LargeGroupIsInFinderOrderToo) {
    // Large enough for the collation keys to be made on several threads.
    std::vector<std::filesystem::path> files;
    // Counts down and spreads the files over 37 folders, so the input is far from sorted. Index
    // 20500 gives "Show 2/é20500.mkv", as 20500 % 37 is 2 and 20500 % 3 is 1. Mixing é and E makes
    // accents and case matter to the order.
    for (int index = 20'500; index > 0; --index)
        files.push_back("/No Such Library/Show " + std::to_string(index % 37) + (index % 3 ? "/é" : "/E")
                        + std::to_string(index) + ".mkv");
    const LibraryGroup group("/No Such Library", "Library", files);
    Strings expected;
    for (const auto& file : files)
        expected.push_back(file.native().substr(std::string_view("/No Such Library/").size()));
    // Sorts with FinderLess directly, which the order made from collation keys has to match
    // exactly.
    std::stable_sort(expected.begin(), expected.end(), vistagon::text::FinderLess());
    EXPECT_EQ(group.paths(), expected);
}

TEST_F(LibraryGroupTest, NamesThatAreNotUTF8AreListed) {
    // Needs a file system that accepts names that aren't valid UTF-8. The raw bytes must come
    // through the scan, the sorting and the title unchanged.
    make({"Good.mkv", "Bad \xff\xfe name.mkv", "Sub \xc3/Episode.mkv"}, base / "Movies");
    const auto groups = LibraryGroup::scan({base / "Movies"});
    ASSERT_EQ(groups.size(), 1U);
    EXPECT_EQ(groups[0].paths(), (Strings{"Bad \xff\xfe name.mkv", "Good.mkv", "Sub \xc3/Episode.mkv"}));
    EXPECT_EQ(LibraryGroup::episode(groups[0].files()[0]).title, "Bad \xff\xfe name");
}

TEST_F(LibraryGroupTest, LoadRunsOffTheCallersThreadAndResumesOnIt) {
    make({"B.mkv", "A.mkv"}, base / "Movies");
    const Paths folders = {base / "Movies", base / "Missing"};
    boost::asio::io_context context;
    vistagon::ThreadPool pool(1);
    std::vector<LibraryGroup> groups;
    std::thread::id resumedOn;
    // The lambda captures locals by reference, which holds because context.run() below returns
    // only once the coroutine has ended. detached discards an exception, so a failed load would
    // show up as a default thread id in resumedOn and empty groups.
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            groups = co_await LibraryGroup::load(folders, pool);
            resumedOn = std::this_thread::get_id();
        },
        boost::asio::detached);
    context.run();
    // run() executes the context's work on this thread, so equal ids show that the coroutine came
    // back from the pool to its own executor.
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
    EXPECT_EQ(groups, LibraryGroup::scan(folders));
    ASSERT_EQ(groups.size(), 2U);
    EXPECT_EQ(groups[0].paths(), (Strings{"A.mkv", "B.mkv"}));
}

}  // namespace
