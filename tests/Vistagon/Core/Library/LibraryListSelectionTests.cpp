// The library list's selection: arrow keys, clicks with and without modifiers, the Delete key and list order.
#include <gtest/gtest.h>

#include "Vistagon/Core/Library/LibraryList.h"
#include "tests/Vistagon/Core/Library/LibraryFixture.h"

namespace vistagon {
namespace {

// Checks a hand-built LibraryList: one key step or click runs against a fixed set of sections,
// then the selection, anchor, played videos and focus flag are compared with a table row. Videos
// are written as single letters, which small helpers turn into URLs, so "bc" stands for two
// selected rows. The last test works on a library fixture instead, because removing streams
// changes the model's store and its revision as well as the list.
VideoURL file(const std::string& name) { return VideoURL::file("/videos/" + name + ".mkv"); }

// Every row gets the same name, no episode and no folder, so rows differ by their URL alone.
LibraryRow row(VideoURL url) { return {std::move(url), "name", std::nullopt, ""}; }

// Continue Watching shows b, which its folder shows again: the flat order is b, a, b, c, s.
const std::vector<LibrarySection> shownSections = {
    {"Continue Watching", {row(file("b"))}},
    {"Videos", {row(file("a")), row(file("b")), row(file("c"))}},
    {"Streams", {row(VideoURL::link("https://example.net/s.m3u8"))}},
};

// The result is a set, so order and repeats in the letters are lost: "cab" and "abc" give the same
// value, and "" gives an empty set.
std::set<VideoURL> urls(const std::string& names) {
    std::set<VideoURL> result;
    for (const char name : names)
        result.insert(name == 's' ? VideoURL::link("https://example.net/s.m3u8") : file(std::string(1, name)));
    return result;
}

std::optional<VideoURL> url(char name) {
    // '-' has to be caught here, since urls would turn it into the file /videos/-.mkv.
    if (name == '-')
        return std::nullopt;
    return *urls(std::string(1, name)).begin();
}

// Steps count in the flat order b, a, b, c, s. Down from b starts at its first row, index 0, and
// lands on a; up from c at index 3 lands on the folder's b at index 2.
TEST(LibraryListSelectionTests, ArrowKeysAndClicksMoveTheSelectionAndTheAnchor) {
    enum class Key { up, down, click };
    struct Case {
        const char* what;
        std::string selected;
        char anchor;  // '-': none; 'x': a row no section shows
        Key key;
        // Click count, then Ctrl, then Shift: {1, false, true} is a Shift-click, and {} acts as a
        // plain click.
        LibraryClick click;
        // Read for clicks only; the key cases put 0 here.
        char target;
        std::string expectedSelection;
        char expectedAnchor;
        bool plays = false;
    };
    const std::vector<Case> cases = {
        {"down without an anchor", "", '-', Key::down, {}, 0, "b", 'b'},
        {"up without an anchor", "", '-', Key::up, {}, 0, "s", 's'},
        {"down from a video shown twice steps from its first row", "b", 'b', Key::down, {}, 0, "a", 'a'},
        {"up on the first row", "b", 'b', Key::up, {}, 0, "b", 'b'},
        {"down on the last row", "s", 's', Key::down, {}, 0, "s", 's'},
        {"an anchor no row shows", "x", 'x', Key::down, {}, 0, "b", 'b'},
        {"up from the folder's copy", "a", 'c', Key::up, {}, 0, "b", 'b'},
        {"a click selects one row", "bc", 'c', Key::click, {}, 'a', "a", 'a'},
        {"Ctrl-click on a selected row removes it and anchors it",
         "bc",
         'c',
         Key::click,
         {1, true, false},
         'b',
         "c",
         'b'},
        {"Ctrl-click adds a row", "b", 'b', Key::click, {1, true, false}, 'a', "ab", 'a'},
        {"Ctrl wins over Shift", "b", 'b', Key::click, {1, true, true}, 'c', "bc", 'c'},
        {"Shift-click selects the range and keeps the anchor", "a", 'a', Key::click, {1, false, true}, 'c', "abc", 'a'},
        {"Shift-click up to the anchor", "s", 's', Key::click, {1, false, true}, 'a', "abcs", 's'},
        {"Shift-click after the anchor was filtered away", "b", 'x', Key::click, {1, false, true}, 'c', "b", 'x'},
        {"Shift-click without an anchor is a click", "b", '-', Key::click, {1, false, true}, 'c', "c", 'c'},
        {"a double click plays, also with a modifier", "b", 'b', Key::click, {2, true, false}, 'c', "b", 'b', true},
        {"the third click of a triple click", "b", 'b', Key::click, {3, false, false}, 'c', "c", 'c'},
    };
    for (const auto& test : cases) {
        LibraryList list;
        std::vector<VideoURL> played;
        list.actions.play = [&](const VideoURL& video) { played.push_back(video); };
        list.selection = urls(test.selected);
        list.anchor = url(test.anchor);
        // A key step must return true even when nothing moves, as with up on the first row.
        if (test.key == Key::click)
            list.select(*url(test.target), test.click, shownSections);
        else
            EXPECT_TRUE(list.move(test.key == Key::up ? -1 : 1, shownSections)) << test.what;
        // Shift-click from anchor s to a covers indexes 4 down to 1, which gives "abcs".
        EXPECT_EQ(list.selection, urls(test.expectedSelection)) << test.what;
        EXPECT_EQ(list.anchor, url(test.expectedAnchor)) << test.what;
        EXPECT_EQ(played, test.plays ? std::vector<VideoURL>{*url(test.target)} : std::vector<VideoURL>{}) << test.what;
        // A click gives the list the focus, while a key step leaves the flag at its initial false.
        EXPECT_EQ(list.listFocused, test.key == Key::click) << test.what;
    }

    LibraryList empty;
    EXPECT_FALSE(empty.move(1, {})) << "no rows: the key passes on";
    EXPECT_EQ(empty.anchor, std::nullopt);
}

TEST(LibraryListSelectionTests, AVideoShownTwiceCountsOnceAtItsFirstRow) {
    // b takes its place from Continue Watching, so it comes before a; x has no row and drops out.
    EXPECT_EQ(LibraryList::orderedFiles(urls("cabxs"), shownSections),
              (std::vector<VideoURL>{*url('b'), *url('a'), *url('c'), *url('s')}));
    EXPECT_TRUE(LibraryList::orderedFiles(urls("x"), shownSections).empty());
}

TEST(LibraryListSelectionTests, TheDeleteKeyRemovesTheSelectedStreamsOnly) {
    test::LibraryFixture library;
    const auto film = library.video("Film.mkv");
    library.stream("https://example.net/one.m3u8", "One");
    library.stream("https://example.net/two.m3u8", "Two");
    library.stream("https://example.net/three.m3u8", "Three");
    library.scan();
    auto list = library.list();
    list.selection = {VideoURL::file(film), VideoURL::link("https://example.net/one.m3u8"),
                      VideoURL::link("https://example.net/three.m3u8")};
    // Read before the removal, so that the check below can show two removed streams raise the
    // revision by one, not two.
    const auto revision = library.model().libraryRevision.get();
    list.removeSelectedStreams(library.model());
    // The removed links leave the selection too; the film stays selected and untouched.
    EXPECT_EQ(list.selection, std::set<VideoURL>{VideoURL::file(film)});
    const auto left = library.harness.streams->entries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].link, "https://example.net/two.m3u8");
    EXPECT_EQ(library.model().libraryRevision.get(), revision + 1);

    // Without streams selected the key does nothing.
    list.removeSelectedStreams(library.model());
    EXPECT_EQ(library.model().libraryRevision.get(), revision + 1);
    EXPECT_EQ(list.selection, std::set<VideoURL>{VideoURL::file(film)});
}

}  // namespace
}  // namespace vistagon
