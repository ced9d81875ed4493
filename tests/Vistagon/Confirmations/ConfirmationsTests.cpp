/*
 * Checks when an MCP session has to ask the person before it uses files, and what each answer
 * leaves behind. A test sets the answer in the recording prompt, runs an approval on the fixture's
 * io_context until it finishes, then reads the result and the requests the prompt collected.
 * Confirmations remembers approved folders between calls, so the order of calls inside a test
 * matters: an answer with the folder button changes what later calls ask. The tool tests reuse the
 * same fixture and prompt, but there a refusal arrives as an MCPError instead of false.
 */
#include "Vistagon/Confirmations/Confirmations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "Vistagon/Confirmations/ToolConfirmations.h"
#include "Vistagon/MCP/MCPConnection.h"
#include "Vistagon/MCP/MCPError.h"
#include "tests/fakes/RecordingPrompt.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

namespace fs = std::filesystem;
using test::RecordingPrompt;
using test::runAwaitable;

// Holds a temporary tree with a library, a home and several folders outside both. Every test gets
// a fresh tree, prompt and Confirmations, so no approval carries over from one test to the next.
class ConfirmationsTests : public testing::Test {
protected:
    ConfirmationsTests() {
        // Videos2 starts with the text "Videos", which lets a test tell a match by folder from a
        // match by string prefix. Only folders are made here; tests that need real files write
        // them themselves.
        for (const char* name : {"Library/Show", "Videos/Sub", "Videos2", "Other", "Home/Films", "Home/Downloads"})
            fs::create_directories(folder / name);
        // The prompt shares the flag that Confirmations reads through its callback, so with
        // closeInput set the input can end while an alert is open.
        prompt.inputClosed = &inputClosed;
    }

    // Only the temporary folder is made canonical, because fs::canonical throws for a path that
    // does not exist and many tests name files that were never written. Without it, a temporary
    // folder reached through a link would not match the resolved paths in the messages.
    fs::path path(const char* relative) const { return fs::canonical(folder.path()) / relative; }

    // Runs the approval coroutine to its end and returns its result. Files and folders are
    // separate arguments, so a test can offer folders that are not the parents of its files.
    bool approve(const std::vector<fs::path>& files, const std::vector<fs::path>& folders) {
        return runAwaitable(context, confirmations.approveFolders(files, folders, std::string("Title?"),
                                                                  std::string("Message."), std::string("Allow Once")));
    }
    bool approveInItsFolder(const fs::path& file) { return approve({file}, {file.parent_path()}); }

    // The folder, context, prompt and flag stand before confirmations because members are
    // initialised in this order and its initialiser uses them.
    test::TemporaryFolder folder;
    boost::asio::io_context context;
    RecordingPrompt prompt;
    bool inputClosed = false;
    // This runs before the constructor body, so Home does not exist yet when its path is passed
    // in. The library folders come from a callback instead, which builds the list each time it is
    // called.
    Confirmations confirmations{{context.get_executor(), &prompt, [this] { return inputClosed; },
                                 [this] { return std::vector<fs::path>{folder / "Library"}; }, folder / "Home"}};
};

// Covered files are recognised without the prompt being reached, which is why the count of
// requests is checked and not just the result.
TEST_F(ConfirmationsTests, FilesTheSessionMayServeAreApprovedWithoutAnAlert) {
    EXPECT_TRUE(approveInItsFolder(path("Library/Show/a.mkv")));
    // With no files there is nothing to ask about, so an empty call is approved as well.
    EXPECT_TRUE(approve({}, {}));
    // A link inside the library that leads outside it is judged by where it leads.
    fs::create_symlink(folder / "Other", folder / "Library/Elsewhere");
    EXPECT_TRUE(prompt.requests.empty());
    EXPECT_TRUE(approveInItsFolder(path("Library/Elsewhere/b.mkv")));
    ASSERT_EQ(prompt.requests.size(), 1u);
    // The folder was passed as Library/Elsewhere, yet the offer names Other: folders are resolved
    // through links just like files, so an approval is recorded for the real place.
    EXPECT_THAT(prompt.requests[0].message, testing::EndsWith("ends:\n" + path("Other").string()));
}

// The folder button is the answer that leaves something behind: it stores the folder, and later
// files are compared with the stored list before anybody is asked.
TEST_F(ConfirmationsTests, AllowFolderCoversLaterFilesOfThatFolderAndItsSubfoldersOnly) {
    prompt.answer = ConfirmationAnswer::alternative;
    EXPECT_TRUE(approveInItsFolder(path("Videos/a.mkv")));
    EXPECT_EQ(confirmations.approvedFolders(), (std::vector<fs::path>{path("Videos")}));

    // From here an alert would be declined, so a true result proves that the stored folder alone
    // covered the file.
    prompt.answer = ConfirmationAnswer::declined;
    EXPECT_TRUE(approveInItsFolder(path("Videos/b.mkv")));
    EXPECT_TRUE(approveInItsFolder(path("Videos/Sub/c.mkv")));
    EXPECT_EQ(prompt.requests.size(), 1u);
    // /Videos does not cover /Videos2.
    EXPECT_FALSE(approveInItsFolder(path("Videos2/d.mkv")));
    EXPECT_EQ(prompt.requests.size(), 2u);
    // The uncovered files come back in the order they were given, with Videos/e.mkv dropped from
    // the middle.
    EXPECT_EQ(confirmations.unapprovedFiles({path("Videos2/d.mkv"), path("Videos/e.mkv"), path("Other/f.mkv")}),
              (std::vector<fs::path>{path("Videos2/d.mkv"), path("Other/f.mkv")}));
}

// The prompt's default answer is a plain allow. It returns true but stores no folder, so the same
// file asked for twice gives two requests.
TEST_F(ConfirmationsTests, AllowOnceApprovesThisCallOnly) {
    EXPECT_TRUE(approveInItsFolder(path("Other/a.mkv")));
    EXPECT_TRUE(approveInItsFolder(path("Other/a.mkv")));
    EXPECT_EQ(prompt.requests.size(), 2u);
    EXPECT_TRUE(confirmations.approvedFolders().empty());
}

// Three files and three folders go in. Library/in.mkv is covered and left out of the list, and
// Other/../Other resolves to Other, so two files and two folders remain, each in the order first
// seen.
TEST_F(ConfirmationsTests, TheAlertListsTheUncoveredFilesAndOffersTheirFolders) {
    EXPECT_TRUE(approve({path("Other/a.mkv"), path("Library/in.mkv"), path("Other/b.mkv")},
                        {path("Other"), path("Library"), folder / "Other/../Other"}));
    ASSERT_EQ(prompt.requests.size(), 1u);
    // The library folder is a candidate too: the caller names the folders, the alert only drops repeats.
    const ConfirmationRequest expected{
        "Title?",
        "Message.\n\n" + path("Other/a.mkv").string() + "\n" + path("Other/b.mkv").string()
            + "\n\n\u201CAllow Folders\u201D also allows other files in these folders and subfolders until this MCP "
              "session ends:\n"
            + path("Other").string() + "\n" + path("Library").string(),
        "Allow Once", "Allow Folders"};
    EXPECT_EQ(prompt.requests[0], expected);

    // The wording follows the number of different folders and not the number of files: two files
    // in one folder, passed twice, give the singular button and sentence.
    EXPECT_TRUE(approve({path("Videos/a.mkv"), path("Videos/b.mkv")}, {path("Videos"), path("Videos")}));
    EXPECT_EQ(prompt.requests[1].alternative, "Allow Folder");
    EXPECT_THAT(prompt.requests[1].message,
                testing::EndsWith("\u201CAllow Folder\u201D also allows other files in this folder and subfolders "
                                  "until this MCP session ends:\n"
                                  + path("Videos").string()));
}

// Refused are the root, folders directly below it, the home folder and the folder that contains
// it. A folder inside home, or one beside it, may be offered.
TEST_F(ConfirmationsTests, FoldersThatHoldFarMoreThanTheFilesShownAreNeverOffered) {
    const fs::path home = path("Home");
    const struct {
        fs::path folder;
        bool offered;
    } cases[] = {
        {"/", false},
        {"/home", false},
        {"/mnt", false},
        {home, false},
        {home.parent_path(), false},
        {home / "Films", true},
        {path("Videos"), true},
        {path("Videos/Sub"), true},
    };
    for (const auto& [candidate, offered] : cases)
        EXPECT_EQ(Confirmations::mayOfferFolder(candidate, folder / "Home"), offered) << candidate;

    // One candidate that may not be offered withdraws the offer for all: only the allow button and "Cancel".
    EXPECT_TRUE(approve({path("Home/a.mkv"), path("Other/b.mkv")}, {path("Home"), path("Other")}));
    // Without an offer the message ends after the file list, so the paragraph about folders has to
    // vanish together with the button.
    ASSERT_EQ(prompt.requests.size(), 1u);
    EXPECT_EQ(prompt.requests[0].alternative, std::nullopt);
    EXPECT_EQ(prompt.requests[0].message,
              "Message.\n\n" + path("Home/a.mkv").string() + "\n" + path("Other/b.mkv").string());
}

// The input is checked again after the answer. The folder button was pressed, but with the client
// gone the call is refused and the folder is not stored.
TEST_F(ConfirmationsTests, AClientThatWentAwayDeclinesWhateverWasClicked) {
    prompt.answer = ConfirmationAnswer::alternative;
    prompt.closeInput = true;
    EXPECT_FALSE(approveInItsFolder(path("Other/a.mkv")));
    EXPECT_TRUE(confirmations.approvedFolders().empty());
    // Once the input has ended nothing is asked at all.
    EXPECT_FALSE(approveInItsFolder(path("Other/b.mkv")));
    EXPECT_EQ(prompt.requests.size(), 1u);
}

// Accepted paths come back resolved, with links followed and ".." removed. The videos written here
// are empty, so their content plays no part in being accepted.
TEST_F(ConfirmationsTests, VideoPathsAreAbsoluteAndNameAVideoOrACopiedDVD) {
    test::writeFile(folder / "Videos/a.mkv", "");
    test::writeFile(folder / "Videos/notes.txt", "");
    fs::create_symlink(folder / "Videos/a.mkv", folder / "Other/link.mkv");
    EXPECT_EQ(Confirmations::videoFile(path("Other/link.mkv").string()), path("Videos/a.mkv"));
    EXPECT_EQ(Confirmations::videoFile(path("Videos/Sub/../a.mkv").string()), path("Videos/a.mkv"));

    const std::string provide = "Provide the full absolute path to an MP4, MOV, MKV, AVI, or TS file, or a copied DVD.";
    // The path keeps its ".." because the error must repeat what the client sent, not the resolved
    // form.
    const std::string sent = path("Videos/Sub/../notes.txt").string();
    const struct {
        std::optional<std::string> path;
        std::string sentence;
    } failures[] = {
        {std::nullopt, provide},
        {"", provide},
        {"~/Videos/a.mkv", provide},
        {"Videos/a.mkv", provide},
        {sent, "No supported video file found at " + sent + "."},
        {path("Videos").string(), "No supported video file found at " + path("Videos").string() + "."},
        {path("Videos/missing.mp4").string(),
         "No supported video file found at " + path("Videos/missing.mp4").string() + "."},
    };
    // There are two kinds of failure: input that is no absolute path gets the general instruction,
    // and "~" is not expanded, so it belongs here. An absolute path that leads to no video gets a
    // sentence naming it.
    for (const auto& failure : failures) {
        try {
            Confirmations::videoFile(failure.path);
            // A call that returns normally never reaches the catch block, so it has to be reported
            // here.
            ADD_FAILURE() << failure.path.value_or("(none)");
        } catch (const MCPError& error) {
            EXPECT_EQ(error.what(), failure.sentence);
        }
    }
}

// The handler runs once per connection, however often the end is marked.
TEST(ConfirmationDismissal, TheInputsEndReachesThePromptOnceAlsoWhenItHadAlreadyEnded) {
    MCPConnection connection(-1);
    int dismissed = 0;
    connection.setClosedHandler([&] { ++dismissed; });
    EXPECT_EQ(dismissed, 0);
    connection.markClosed();
    connection.markClosed();
    EXPECT_EQ(dismissed, 1);

    MCPConnection ended(-1);
    ended.markClosed();
    // A handler set after the end runs at once; otherwise a prompt connected late would never hear
    // of it. The counter goes from 1 to 2.
    ended.setClosedHandler([&] { ++dismissed; });
    EXPECT_EQ(dismissed, 2);
}

// ---- The five tools' questions ----

class ToolConfirmationsTests : public ConfirmationsTests {
protected:
    // Takes a callable so that the answer is set before the tool's coroutine is created. A refusal
    // is thrown as an MCPError, whose text is returned; the prompt keeps the declining answer
    // afterwards.
    template <typename Step>
    std::string declined(Step step) {
        prompt.answer = ConfirmationAnswer::declined;
        try {
            runAwaitable(context, step());
        } catch (const MCPError& error) {
            return error.what();
        }
        // This marker matches none of the expected sentences, so a tool that goes ahead despite
        // the refusal fails the comparison.
        return "(allowed)";
    }

    ToolConfirmations tools{confirmations};
};

// Since every call is declined, no folder gets approved, and Other is asked about again each time.
// Six calls therefore leave six requests, in the order of the table below. Changing the media
// folder and sharing the library offer no folder button, and sharing asks even for the library's
// own folder.
TEST_F(ToolConfirmationsTests, EachToolAsksWithItsOwnWordsAndDeclinesWithItsOwnSentence) {
    const auto video = path("Other/a.mkv");
    EXPECT_EQ(declined([&] { return tools.playFile(video); }), "Playback was declined. The file was not shared.");
    EXPECT_EQ(declined([&] { return tools.queueVideos({video}); }), "Queueing was declined. Nothing was added.");
    EXPECT_EQ(declined([&] { return tools.showPhotos(path("Other"), true); }),
              "Showing photos was declined. Nothing was shared.");
    EXPECT_EQ(declined([&] { return tools.showPhotos(path("Other/p.jpg"), false); }),
              "Showing photos was declined. Nothing was shared.");
    EXPECT_EQ(declined([&] { return tools.setMediaFolder(path("Other")); }), "The media folder was not changed.");
    EXPECT_EQ(declined([&] {
                  return tools.shareLibrary({path("Library"), path("Videos")});
              }),
              "Library sharing was declined.");

    const std::string offerOne = "\n\n\u201CAllow Folder\u201D also allows other files in this folder and subfolders "
                                 "until this MCP session ends:\n";
    const std::string other = path("Other").string();
    const std::vector<ConfirmationRequest> expected = {
        {"Play this video on your TV?",
         "An MCP client requested a video outside your Vistagon media library. Allow Vistagon to share this file "
         "with the TV?\n\n"
             + video.string() + offerOne + other,
         "Allow Once", "Allow Folder"},
        {"Queue this video for your TV?",
         "An MCP client wants to add videos outside your Vistagon media library to the queue. They will be shared "
         "with the TV when they play.\n\n"
             + video.string() + offerOne + other,
         "Allow", "Allow Folder"},
        {"Show these photos on your TV?",
         "An MCP client requested photos outside your Vistagon media library. Allow Vistagon to share photos from "
         "this folder and its subfolders with the TV?\n\n"
             + other + offerOne + other,
         "Allow Once", "Allow Folder"},
        {"Show this photo on your TV?",
         "An MCP client requested photos outside your Vistagon media library. Allow Vistagon to share this photo "
         "with the TV?\n\n"
             + other + "/p.jpg" + offerOne + other,
         "Allow Once", "Allow Folder"},
        {"Change the Vistagon MCP media folder?",
         "Allow this MCP session to search only this folder and its subfolders instead of the Vistagon "
         "library?\n\n"
             + other,
         "Change Folder", std::nullopt},
        {"Share the Vistagon library on your network?",
         "Devices on your local network can browse and play videos in these folders and their subfolders.\n\n"
             + path("Library").string() + "\n" + path("Videos").string(),
         "Share Library", std::nullopt},
    };
    // Stops the test on a wrong count, since the loop indexes both lists by the same number.
    ASSERT_EQ(prompt.requests.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index)
        EXPECT_EQ(prompt.requests[index], expected[index]) << index;
}

// The title counts only the files that need approval: three files with one outside the library
// give "this video", three outside give "these videos".
TEST_F(ToolConfirmationsTests, QueueingAsksOnlyForTheFilesOutsideAndCountsThoseInItsTitle) {
    const auto inLibrary = path("Library/Show/1.mkv");
    runAwaitable(context, tools.queueVideos({inLibrary, path("Library/Show/2.mkv")}));
    EXPECT_TRUE(prompt.requests.empty());

    runAwaitable(context, tools.queueVideos({inLibrary, path("Videos/a.mkv"), path("Library/Show/2.mkv")}));
    runAwaitable(context, tools.queueVideos({path("Videos/a.mkv"), path("Other/b.mkv"), path("Videos/c.mkv")}));
    ASSERT_EQ(prompt.requests.size(), 2u);
    EXPECT_EQ(prompt.requests[0].title, "Queue this video for your TV?");
    EXPECT_THAT(prompt.requests[0].message, testing::Not(testing::HasSubstr(inLibrary.string())));
    EXPECT_EQ(prompt.requests[1].title, "Queue these videos for your TV?");
    EXPECT_THAT(prompt.requests[1].message,
                testing::HasSubstr("\n\n" + path("Videos/a.mkv").string() + "\n" + path("Other/b.mkv").string() + "\n"
                                   + path("Videos/c.mkv").string() + "\n\n\u201CAllow Folders\u201D"));
    // Three files lie in two folders, so the offer lists Videos once, before Other.
    EXPECT_THAT(prompt.requests[1].message, testing::EndsWith(path("Videos").string() + "\n" + path("Other").string()));
}

}  // namespace
}  // namespace vistagon
