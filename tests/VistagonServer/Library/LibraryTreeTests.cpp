/*
 * Checks how a flat list of movie paths becomes a tree of numbered folders. Each test builds a
 * LibraryTree from such a list and a root title, then reads it back through folders(), children()
 * and movieParents(). A movie's number is its place in the list, counted from 1, while a folder's
 * number comes from the sorted names. The last test therefore shuffles the list and compares
 * folders alone between the two trees.
 */
#include "VistagonServer/Library/LibraryTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "Platform/Text.h"

namespace vistagon {
namespace {

using Child = LibraryTree::Child;
using Children = std::vector<Child>;

class LibraryTreeTest : public testing::Test {
protected:
    // Sibling order, and with it the folder numbers, comes from the collation, so a fixed locale
    // keeps the expected ids the same on machines with other settings.
    void SetUp() override { text::pinCollationLocale("en_US"); }
    void TearDown() override { text::pinCollationLocale(std::nullopt); }
};

TEST_F(LibraryTreeTest, anEmptyListGivesTheRootAlone) {
    const LibraryTree tree({}, "Vistagon");
    ASSERT_EQ(tree.folders().size(), 1u);
    // The root has id "0" and names "-1" as its parent, an id that no folder carries, so a climb
    // through parentID has to stop there.
    EXPECT_EQ(tree.folders().at("0"), (LibraryTree::Folder{"0", "-1", "Vistagon", {}, {}}));
    EXPECT_EQ(tree.children("0"), Children{});
    EXPECT_TRUE(tree.movieParents().empty());
}

TEST_F(LibraryTreeTest, foldersAreNumberedInFinderOrderAndListedBeforeMovies) {
    const LibraryTree tree({"Show/S1/e1.mkv", "Show/e0.mkv", "Film.mkv"}, "Vistagon");
    // Show holds folder f2 and movie 2, because "Show/e0.mkv" is second in the list.
    // "Show/S1/e1.mkv" counts for S1 alone, not for the folders above it.
    EXPECT_EQ(tree.folders().at("f1"), (LibraryTree::Folder{"f1", "0", "Show", {"f2"}, {2}}));
    EXPECT_EQ(tree.folders().at("f2"), (LibraryTree::Folder{"f2", "f1", "S1", {}, {1}}));
    EXPECT_EQ(tree.children("0"), (Children{Child::folder("f1"), Child::movie(3)}));
    EXPECT_EQ(tree.children("f1"), (Children{Child::folder("f2"), Child::movie(2)}));
    EXPECT_EQ(tree.children("f2"), (Children{Child::movie(1)}));
    EXPECT_EQ(tree.movieParents(), (std::map<std::int64_t, std::string>{{1, "f2"}, {2, "f1"}, {3, "0"}}));
}

TEST_F(LibraryTreeTest, emptyComponentsCountForNothing) {
    const LibraryTree tree({"a.mkv", "a/", "a//b/c.mkv", "a/b/c.mkv", "/a/b/d.mkv/", ""}, "Vistagon");
    EXPECT_EQ(tree.folders().size(), 3u);  // the root, a and a/b
    // The last non-empty component is the movie's own name. So "a/" is movie 2, named "a", in the
    // root and makes no folder, while "" has no component at all and still takes number 6 in the
    // root.
    EXPECT_EQ(tree.children("0"), (Children{Child::folder("f1"), Child::movie(1), Child::movie(2), Child::movie(6)}));
    EXPECT_EQ(tree.children("f1"), (Children{Child::folder("f2")}));
    EXPECT_EQ(tree.children("f2"), (Children{Child::movie(3), Child::movie(4), Child::movie(5)}));
    // "." and ".." are names like any other.
    const LibraryTree dots({"./x.mkv", "../y.mkv"}, "Vistagon");
    EXPECT_EQ(dots.folders().size(), 3u);
}

TEST_F(LibraryTreeTest, siblingsInFinderOrder) {
    const LibraryTree tree({"Season 10/e.mkv", "Season 2/e.mkv", "Beta/e.mkv", "alpha/e.mkv"}, "Vistagon");
    const auto titles = [&](const std::string& id) {
        std::vector<std::string> names;
        for (const auto& child : tree.folders().at(id).folders)
            names.push_back(tree.folders().at(child).title);
        return names;
    };
    EXPECT_EQ(titles("0"), (std::vector<std::string>{"alpha", "Beta", "Season 2", "Season 10"}));
    // Numbers follow the sorted order, not the list: alpha is f1, Beta f2, Season 2 f3 and Season
    // 10 f4, although Season 10 comes first in the input.
    EXPECT_EQ(tree.folders().at("f3").title, "Season 2");
    EXPECT_EQ(tree.folders().at("f4").title, "Season 10");
}

TEST_F(LibraryTreeTest, theSamePathTwiceGivesTwoMovies) {
    const LibraryTree tree({"Show/e1.mkv", "Show/e1.mkv"}, "Vistagon");
    EXPECT_EQ(tree.children("f1"), (Children{Child::movie(1), Child::movie(2)}));
    EXPECT_EQ(tree.movieParents().at(2), "f1");
}

TEST_F(LibraryTreeTest, unknownIdentifiersHaveNoChildren) {
    const LibraryTree tree({"Show/e1.mkv"}, "Vistagon");
    // An unknown id gives nullopt, which differs from the empty list of a folder without content.
    // "-1" is the root's parent and "1" a movie's number; neither names a folder.
    for (const std::string id : {"f99", "", "-1", "f0", "1"})
        EXPECT_EQ(tree.children(id), std::nullopt) << id;
}

// Whatever the input order, a folder gets the same id and parent; every folder is listed once by its parent and
// every movie by the folder it names.
TEST_F(LibraryTreeTest, idsDoNotDependOnTheOrderOfTheList) {
    std::vector<std::string> items;
    // These names differ in case, accent, width or number. Near-equal names need a fixed order
    // among themselves, or their ids would follow the input.
    for (const std::string top : {"Show", "show", "Shöw", "Show 2", "Show 10", "Ｓhow", "a b", "a"})
        for (const std::string season : {"S1", "S2", "S10", "s1"})
            items.push_back(top + "/" + season + "/e.mkv");
    items.push_back("a\xFF/b/e.mkv");  // not UTF-8
    items.push_back("a\xFE/b/e.mkv");
    const LibraryTree first(items, "Vistagon");

    std::mt19937 random(7);
    std::shuffle(items.begin(), items.end(), random);
    const LibraryTree second(items, "Vistagon");

    const auto fullPaths = [](const LibraryTree& tree) {
        std::map<std::string, std::string> paths;  // id → path
        for (const auto& [id, folder] : tree.folders()) {
            std::string path = folder.title;
            // The climb stops before the root, so its title stays out of the paths: S1 in Show
            // gives "Show/S1". The root, whose parent is "-1", keeps its bare title.
            for (auto parent = folder.parentID; parent != "0" && parent != "-1";
                 parent = tree.folders().at(parent).parentID)
                path = tree.folders().at(parent).title + "/" + path;
            paths[id] = path;
        }
        return paths;
    };
    EXPECT_EQ(fullPaths(first), fullPaths(second));

    for (const auto* tree : {&first, &second}) {
        std::size_t listed = 0;
        for (const auto& [id, folder] : tree->folders()) {
            listed += folder.folders.size();
            for (const auto& child : folder.folders)
                EXPECT_EQ(tree->folders().at(child).parentID, id);
            for (const auto movie : folder.movies)
                EXPECT_EQ(tree->movieParents().at(movie), id);
        }
        // No folder lists the root, hence the one less.
        EXPECT_EQ(listed, tree->folders().size() - 1);
        EXPECT_EQ(tree->movieParents().size(), items.size());
    }
}

}  // namespace
}  // namespace vistagon
