/*
 * Checks how the list of library folders is stored, named and used to decide whether a path
 * belongs to the library. The storage tests write settings through Defaults and read them back
 * with load, which falls back to an older single-folder key. The path tests cover canonicalPath,
 * first on missing paths as plain text and then on a real tree with links. contains and
 * libraryFile are checked against that tree, as both compare resolved paths.
 */
#include "VistagonServer/Library/LibraryFolders.h"

#include <gtest/gtest.h>

#include <optional>

#include "Platform/Defaults.h"
#include "tests/support/TestSupport.h"

namespace {

namespace LibraryFolders = vistagon::LibraryFolders;
using vistagon::Defaults;
using vistagon::test::TemporaryFolder;
using vistagon::test::writeFile;
using Paths = std::vector<std::filesystem::path>;

class LibraryFoldersTest : public testing::Test {
protected:
    TemporaryFolder folder;
    // Must be declared after folder, since members are initialised in declaration order and this
    // path is built from it.
    Defaults defaults{folder / "Vistagon/app.norvedal.vistagon.json"};
};

// The stored value counts only if it is a string holding a JSON array of strings; one number in
// the array rejects it all, and load then turns to the legacy folder. "[]" is a valid list, so it
// hides the legacy folder and hasFolders is true although load returns nothing. An empty legacy
// string counts as none. Duplicates and their order are kept, and a trailing slash is dropped.
TEST_F(LibraryFoldersTest, StoredListOrLegacyFolder) {
    struct Case {
        // A literal such as "[]" becomes a JSON string here, not an array. nullopt leaves the key
        // out of the store.
        std::optional<nlohmann::json> stored;
        std::optional<std::string> legacy;
        Paths folders;
        bool hasFolders;
    };
    const std::vector<Case> cases = {
        {"[]", "/Legacy", {}, true},
        {R"(["\/Users\/me\/Movies","/Volumes/Disk/Movies","/Users/me/Movies"])",
         "/Legacy",
         {"/Users/me/Movies", "/Volumes/Disk/Movies", "/Users/me/Movies"},
         true},
        {R"(["/Movies/"])", std::nullopt, {"/Movies"}, true},
        {std::nullopt, "/Legacy", {"/Legacy"}, true},
        {"", "/Legacy", {"/Legacy"}, true},
        {R"({"folders":["/Movies"]})", "/Legacy", {"/Legacy"}, true},
        {R"(["/Movies", 1])", std::nullopt, {}, false},
        {"not json", "", {}, false},
        {nlohmann::json::array({"/Movies"}), "/Legacy", {"/Legacy"}, true},  // an array, not a string holding one
        {std::nullopt, std::nullopt, {}, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.stored ? testCase.stored->dump() : "missing");
        // The cases share one store, so both keys are cleared first. Otherwise the legacy folder
        // of one case would answer for the next.
        defaults.remove(LibraryFolders::storageKey);
        defaults.remove(LibraryFolders::legacyKey);
        if (testCase.stored)
            defaults.setValue(LibraryFolders::storageKey, *testCase.stored);
        if (testCase.legacy)
            defaults.setString(LibraryFolders::legacyKey, *testCase.legacy);
        EXPECT_EQ(LibraryFolders::load(defaults), testCase.folders);
        EXPECT_EQ(LibraryFolders::hasFolders(defaults), testCase.hasFolders);
    }
}

TEST_F(LibraryFoldersTest, WrittenListReadsBackInOrder) {
    const Paths folders = {"/Users/me/Movies", "/Volumes/Dísk \"2\"/Movies", "/Users/me/Movies", "/"};
    const auto stored = LibraryFolders::json(folders);
    // Slashes are written as \/ and quotes as \", while í stays as it is. The comparison is with
    // the exact text, not just with an equal list.
    EXPECT_EQ(stored, R"(["\/Users\/me\/Movies","\/Volumes\/Dísk \"2\"\/Movies","\/Users\/me\/Movies","\/"])");
    defaults.setString(LibraryFolders::storageKey, stored);
    EXPECT_EQ(LibraryFolders::load(defaults), folders);
    EXPECT_EQ(LibraryFolders::json({}), "[]");
    EXPECT_EQ(LibraryFolders::json({"/Movies/"}), R"(["\/Movies"])");
    EXPECT_EQ(LibraryFolders::folders("[]"), Paths{});
    // nullopt marks text that is not a list of strings and an empty vector a valid empty list.
    // load needs the difference to know when to use the legacy folder.
    EXPECT_EQ(LibraryFolders::folders("[1]"), std::nullopt);
    EXPECT_EQ(LibraryFolders::folders("{}"), std::nullopt);
}

TEST_F(LibraryFoldersTest, FoldersThatAreNotUTF8SurviveARestart) {
    // A Latin-1 and a CP1251 folder beside a UTF-8 one, as disks formatted elsewhere name them.
    const Paths folders = {"/media/Caf\xE9", "/media/\xCA\xE8\xED\xEE", "/media/Caf\u00E9"};
    // JSON text has to be valid Unicode, so a path that isn't UTF-8 is written as a file URL with
    // its raw bytes percent-encoded: byte E9 becomes %E9. The UTF-8 spelling of Café stays a plain
    // path, which keeps the two folders apart.
    const auto stored = LibraryFolders::json(folders);
    EXPECT_EQ(stored, R"(["file:\/\/\/media\/Caf%E9","file:\/\/\/media\/%CA%E8%ED%EE","\/media\/Café"])");
    defaults.setString(LibraryFolders::storageKey, stored);
    // A fresh store reads the file, as the next run of the program does.
    Defaults restarted{folder / "Vistagon/app.norvedal.vistagon.json"};
    EXPECT_EQ(LibraryFolders::load(restarted), folders);
    restarted.setString(LibraryFolders::legacyKey, "file:///media/Caf%E9/");
    // The stored list takes precedence, so it has to go before the legacy key is read. That key
    // accepts a file URL too, and its trailing slash is dropped.
    restarted.remove(LibraryFolders::storageKey);
    EXPECT_EQ(LibraryFolders::load(restarted), Paths{"/media/Caf\xE9"});
}

// A folder is shown by its last component, and the parent's name is added only where that name
// occurs more than once. The parent of /Movies shows as "/", and the root folder itself as "-".
// Only one parent level is added, so /a/x/Movies and /b/x/Movies remain alike.
TEST(LibraryFolders, DisplayNames) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(LibraryFolders::displayNames({"/Users/me/Movies", "/Volumes/Disk/Movies", "/Users/me/Films"}),
              (Names{"Movies (me)", "Movies (Disk)", "Films"}));
    EXPECT_EQ(LibraryFolders::displayNames({"/Movies", "/Volumes/Disk/Movies"}),
              (Names{"Movies (/)", "Movies (Disk)"}));
    EXPECT_EQ(LibraryFolders::displayNames({"/"}), Names{"-"});
    EXPECT_EQ(LibraryFolders::displayNames({"/a/x/Movies", "/b/x/Movies"}), (Names{"Movies (x)", "Movies (x)"}));
    EXPECT_EQ(LibraryFolders::displayNames({}), Names{});
}

// With nothing on disk to resolve, "." and ".." are worked out on the text. ".." at the root stays
// at the root, and a trailing slash is dropped. A relative path starts from the current directory.
TEST(LibraryFolders, CanonicalPathOfPathsThatDoNotExist) {
    EXPECT_EQ(LibraryFolders::canonicalPath("/"), "/");
    EXPECT_EQ(LibraryFolders::canonicalPath("/no such/./folder/../file.mkv"), "/no such/file.mkv");
    EXPECT_EQ(LibraryFolders::canonicalPath("/no such/folder/"), "/no such/folder");
    EXPECT_EQ(LibraryFolders::canonicalPath("/../.."), "/");
    EXPECT_EQ(LibraryFolders::canonicalPath("relative/file.mkv"),
              LibraryFolders::canonicalPath(std::filesystem::current_path()) + "/relative/file.mkv");
}

class LibraryFoldersOnDiskTest : public testing::Test {
protected:
    void SetUp() override {
        writeFile(base / "Movies/Season 1/a.mkv", "a");
        writeFile(base / "Movies2/a.mkv", "a");
        writeFile(base / "Elsewhere/b.mkv", "b");
        std::filesystem::create_directory_symlink(base / "Movies", base / "MoviesLink");
        std::filesystem::create_symlink(base / "Elsewhere/b.mkv", base / "Movies/escape.mkv");
        std::filesystem::create_symlink(base / "Movies/Season 1/a.mkv", base / "Elsewhere/inside.mkv");
        // Points to itself, so resolving it can never reach a file.
        std::filesystem::create_symlink("loop", base / "loop");
    }

    TemporaryFolder folder;
    std::filesystem::path base = LibraryFolders::canonicalPath(folder.path());
};

// Location and folders are both resolved before they are compared, so what counts is where a link
// leads, not where it lies. Whole components are compared, with case: neither Movies2 nor movies
// is within Movies. The file itself need not exist, as missing.mkv shows, and an empty folder list
// contains nothing.
TEST_F(LibraryFoldersOnDiskTest, ContainsComparesResolvedPaths) {
    const Paths movies = {base / "Movies"};
    struct Case {
        std::filesystem::path location;
        Paths folders;
        bool contained;
    };
    const std::vector<Case> cases = {
        {base / "Movies", movies, true},
        {base / "Movies/Season 1/a.mkv", movies, true},
        {base / "Movies/Season 1/missing.mkv", movies, true},
        {base / "Movies2/a.mkv", movies, false},
        {base / "movies/Season 1/a.mkv", movies, false},
        {base / "Movies2/a.mkv", {"/"}, true},
        {base / "Movies/Season 1/a.mkv", {}, false},
        {base / "MoviesLink/Season 1/a.mkv", movies, true},
        {base / "Movies/Season 1/a.mkv", {base / "MoviesLink"}, true},
        {base / "Elsewhere/inside.mkv", movies, true},
        {base / "Movies/escape.mkv", movies, false},
        {base / "Movies2/../Movies/./Season 1/a.mkv", movies, true},
        {base / "Movies/../Movies2/a.mkv", movies, false},
        {base / "Elsewhere/b.mkv", {base / "Movies2", base / "Elsewhere"}, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.location);
        EXPECT_EQ(LibraryFolders::contains(testCase.location, testCase.folders), testCase.contained);
    }
    // A path through the loop comes back as it was given instead of failing.
    EXPECT_EQ(LibraryFolders::canonicalPath(base / "loop/x"), (base / "loop/x").native());
}

// Stricter than contains: the file must exist too, so missing.mkv is refused here although
// contains accepts it. The result is the resolved path, so a file reached through either link gets
// the same one.
TEST_F(LibraryFoldersOnDiskTest, LibraryFileIsTheRealPathOfAnExistingFileInside) {
    const Paths movies = {base / "Movies"};
    EXPECT_EQ(LibraryFolders::libraryFile(base / "Elsewhere/inside.mkv", movies), base / "Movies/Season 1/a.mkv");
    EXPECT_EQ(LibraryFolders::libraryFile(base / "MoviesLink/Season 1/a.mkv", movies), base / "Movies/Season 1/a.mkv");
    EXPECT_EQ(LibraryFolders::libraryFile(base / "Movies/escape.mkv", movies), std::nullopt);
    EXPECT_EQ(LibraryFolders::libraryFile(base / "Movies/Season 1/missing.mkv", movies), std::nullopt);
    EXPECT_EQ(LibraryFolders::libraryFile(base / "Movies2/a.mkv", movies), std::nullopt);
}

}  // namespace
