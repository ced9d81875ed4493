/*
 * Walks the stream link sheet through its three modes, from appear() through typing to submit() or
 * cancel(). The sheet suggests a name from the link and keeps it in step until the user types a
 * different one; titleEdited() tells which of the two holds. submit() hands over the trimmed link
 * and name once, and nothing for a blank link or after a cancel. The table applies that same
 * sequence to each case, and the second test covers focus, labels and the starting state.
 */
#include "Vistagon/Core/StreamURLSheet.h"

#include <gtest/gtest.h>

#include <functional>

namespace vistagon {

// GoogleTest finds this function by argument-dependent lookup, so it must stand in the namespace
// of StreamURLSheet and not in the unnamed one below. Failures then print the three fields in
// readable form.
void PrintTo(const StreamURLSheet::Submission& submission, std::ostream* out) {
    *out << "{" << testing::PrintToString(submission.link) << ", " << testing::PrintToString(submission.title) << ", "
         << submission.addToLibrary << "}";
}

namespace {

using Sheet = StreamURLSheet;
using Submission = Sheet::Submission;

// The name suggested for this link is "news channel": it comes from the folder, not from
// index.m3u8, and the underscore becomes a space. In the same way sport/live.m3u8 gives "sport".
const std::string news = "https://cdn.example/hls/news_channel/index.m3u8";

RecentStream stream(std::string link, std::string title) { return RecentStream(std::move(link), std::move(title), {}); }

TEST(StreamURLSheet, TheSheetsRulesCaseByCase) {
    struct Case {
        const char* what;
        Sheet::Mode mode;
        // The edits made between appear() and the checks. The sheet comes by reference because the
        // checks that follow need its changed state.
        std::function<void(Sheet&)> typing;
        std::string title;
        bool enabled;
        /// What Return hands over.
        std::optional<Submission> submitted;
    };
    const std::vector<Case> cases{
        {"a pasted link is trimmed and named after its trimmed self", Sheet::Open{},
         [](Sheet& sheet) { sheet.setLink("  " + news + "\n"); }, "news channel", true,
         Submission{news, "news channel", true}},
        {"a typed name stays when the link changes", Sheet::Add{},
         [](Sheet& sheet) {
             sheet.setLink(news);
             // The space at the end stays in the field while the user types and is removed only in
             // what is submitted.
             sheet.setTitle("Morning News ");
             sheet.setLink("https://cdn.example/sport/live.m3u8");
         },
         "Morning News ", true, Submission{"https://cdn.example/sport/live.m3u8", "Morning News", true}},
        {"a cleared name follows the link again", Sheet::Add{},
         [](Sheet& sheet) {
             sheet.setLink(news);
             sheet.setTitle("Mine");
             // Clearing the field gives up the typed name "Mine", so the next link supplies its
             // own, "sport".
             sheet.setTitle("");
             sheet.setLink("https://cdn.example/sport/live.m3u8");
         },
         "sport", true, Submission{"https://cdn.example/sport/live.m3u8", "sport", true}},
        {"typing exactly the suggested name hands the name back to the link", Sheet::Add{},
         [](Sheet& sheet) {
             sheet.setLink(news);
             // The text equals the suggestion for the link, so it does not count as a name of the
             // user's own and the next link replaces it.
             sheet.setTitle("news channel");
             sheet.setLink("https://cdn.example/sport/live.m3u8");
         },
         "sport", true, Submission{"https://cdn.example/sport/live.m3u8", "sport", true}},
        // Return checks only for a link: what is wrong with it the model says.
        {"abc cannot be added with the button and gives no name", Sheet::Add{},
         [](Sheet& sheet) { sheet.setLink("abc"); }, "", false, Submission{"abc", "", true}},
        {"abc can be played: the model checks it", Sheet::Open{}, [](Sheet& sheet) { sheet.setLink("abc"); }, "", true,
         Submission{"abc", "", true}},
        {"a link without a host cannot be added with the button", Sheet::Add{},
         [](Sheet& sheet) { sheet.setLink("javascript:x"); }, "", false, Submission{"javascript:x", "", true}},
        {"blanks only: nothing to submit", Sheet::Open{}, [](Sheet& sheet) { sheet.setLink(" \n\t"); }, "", false,
         std::nullopt},
        {"a cleared checkbox plays without remembering", Sheet::Open{},
         [](Sheet& sheet) {
             sheet.setLink(news);
             // Only the open mode shows this checkbox and heeds it. The add case further down
             // makes the same call and still submits true.
             sheet.setAddingToLibrary(false);
         },
         "news channel", true, Submission{news, "news channel", false}},
        {"the add mode always passes true", Sheet::Add{},
         [](Sheet& sheet) {
             sheet.setLink(news);
             sheet.setAddingToLibrary(false);
         },
         "news channel", true, Submission{news, "news channel", true}},
        {"an edited stream with its derived name follows its new link", Sheet::Edit{stream(news, "news channel")},
         [](Sheet& sheet) { sheet.setLink("https://cdn.example/sport/live.m3u8"); }, "sport", true,
         Submission{"https://cdn.example/sport/live.m3u8", "sport", true}},
        {"an edited stream with its own name keeps it", Sheet::Edit{stream(news, "Evening")},
         [](Sheet& sheet) { sheet.setLink("https://cdn.example/sport/live.m3u8"); }, "Evening", true,
         Submission{"https://cdn.example/sport/live.m3u8", "Evening", true}},
        {"Cancel hands nothing over", Sheet::Open{},
         [](Sheet& sheet) {
             sheet.setLink(news);
             // Cancelling leaves the fields and the button as they were; only submit() changes,
             // and it now returns nothing.
             sheet.cancel();
         },
         "news channel", true, std::nullopt},
    };
    for (const auto& testCase : cases) {
        Sheet sheet(testCase.mode);
        // Appearing comes before typing, as it does for a user. For an edited stream the cases
        // then start from its stored link and name.
        sheet.appear();
        testCase.typing(sheet);
        EXPECT_EQ(sheet.title(), testCase.title) << testCase.what;
        // The button and Return are checked apart because they can differ: "abc" in the add mode
        // leaves the button disabled, yet submit() hands it over.
        EXPECT_EQ(sheet.primaryEnabled(), testCase.enabled) << testCase.what;
        EXPECT_EQ(sheet.submit(), testCase.submitted) << testCase.what;
        EXPECT_EQ(sheet.submit(), std::nullopt) << testCase.what << ": Return twice hands it over once";
    }
}

TEST(StreamURLSheet, AppearingFocusesTheRightFieldAndTheModeNamesTheSheet) {
    Sheet open(Sheet::Open{});
    // No field has the focus until the sheet appears.
    EXPECT_EQ(open.focusedField(), std::nullopt);
    EXPECT_TRUE(open.addingToLibrary());
    open.appear();
    EXPECT_EQ(open.focusedField(), Sheet::Field::link);
    EXPECT_EQ(open.heading(), "Open Stream URL");
    EXPECT_EQ(open.primaryTitle(), "Play");
    EXPECT_TRUE(open.showsAddToLibrary());

    Sheet add(Sheet::Add{});
    add.appear();
    EXPECT_EQ(add.focusedField(), Sheet::Field::link);
    EXPECT_EQ(add.heading(), "Add Stream");
    EXPECT_EQ(add.primaryTitle(), "Add");
    EXPECT_FALSE(add.showsAddToLibrary());

    // Editing starts in the name field, since the link is already filled in. "Evening" is not what
    // the link suggests, so it counts as the user's own name from the start.
    Sheet edit(Sheet::Edit{stream(news, "Evening")});
    edit.appear();
    EXPECT_EQ(edit.focusedField(), Sheet::Field::title);
    EXPECT_EQ(edit.link(), news);
    EXPECT_EQ(edit.title(), "Evening");
    EXPECT_TRUE(edit.titleEdited());
    EXPECT_EQ(edit.heading(), "Edit Stream");
    EXPECT_EQ(edit.primaryTitle(), "Save");
    EXPECT_FALSE(edit.showsAddToLibrary());

    // The stored name equals the link's suggestion, so it counts as derived and will follow a new
    // link.
    Sheet derived(Sheet::Edit{stream(news, "news channel")});
    derived.appear();
    EXPECT_FALSE(derived.titleEdited());
}

}  // namespace
}  // namespace vistagon
