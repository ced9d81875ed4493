// The video chooser on a real display as a person uses it: typed text and Return choose the video it finds, Escape
// and the window's close answer "", and a second caller while it is open gets the same window and answer.
#include "Vistagon/Desktop/VideoChooser.h"

#include <algorithm>
#include <iostream>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include "Platform/Paths.h"
#include "Vistagon/Desktop/QtMainExecutor.h"
#include "Vistagon/Desktop/VideoChooserViewModel.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "tests/Vistagon/Core/ModelHarness.h"
#include "tests/Vistagon/Desktop/DesktopTestSupport.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test runs against a real library of four small files. An answer arrives only while the Qt
// event loop is being turned, so the tests ask, send keys through xdotool and then wait in
// until(), rather than reading results straight away.
class VideoChooserOnDisplay : public test::OnDisplayTest {
protected:
    VideoChooserOnDisplay() {
        const auto library = harness.folder / "Videos";
        // Three names share "Show" and an episode number, while the fourth holds neither "show"
        // nor "s01e02", so a search for "show" leaves three rows and one for "s01e02" leaves one.
        // The accent and the tag in the fourth put non-ASCII text and markup into the list.
        for (const auto* name : {"Show/Season 1/Show.S01E01.mkv", "Show/Season 1/Show.S01E02.mkv",
                                 "Show/Season 1/Show.S01E03.mkv", "Caf\xC3\xA9 <b>Society.mkv"})
            test::writeFile(library / name, "a video");
        // The stored folder and the expected answer both go through canonicalPath, so the two
        // spell the folder the same way and can be compared as text.
        harness.defaults->setString(LibraryFolders::storageKey,
                                    LibraryFolders::json({LibraryFolders::canonicalPath(library)}));
        episode = Paths::storedText(fs::path(LibraryFolders::canonicalPath(library)) / "Show/Season 1/Show.S01E02.mkv");
    }

    // The chooser was given a reference to the engine, so it goes first. Resetting both here, and
    // not leaving them to the members' destructors, lets the pending deferred deletes run before
    // the base class tears its part down.
    void TearDown() override {
        chooser.reset();
        engine.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        test::OnDisplayTest::TearDown();
    }

    /// Asks the chooser; the answer lands in `answer` ("<failed>" on an error).
    void ask(std::optional<std::string>& answer) {
        // The handler writes through the reference, so the caller's optional has to live until the
        // answer comes. An empty optional means no answer yet, while "" is an answer: nothing was
        // chosen.
        boost::asio::co_spawn(QtMainExecutor(context), chooser->ask(),
                              [&answer](std::exception_ptr error, std::string chosen) {
                                  answer = error ? std::string("<failed>") : std::move(chosen);
                              });
    }

    /// The chooser's window shown, active and listing its suggestions.
    bool shownWithSuggestions() {
        return test::DisplayApplication::processUntil([this] {
            auto* window = chooser->window();
            // Asked again on every turn of the loop until the window is active, since the keys the
            // tests send afterwards go to whichever window has the focus.
            if (window != nullptr && !window->isActive())
                window->requestActivate();
            // With nothing typed yet, the list is complete once it holds all four files of the
            // library.
            return window != nullptr && window->isExposed() && window->isActive()
                   && chooser->viewModel()->state().rows().size() == 4;
        });
    }

    static bool until(const std::function<bool()>& condition) {
        return test::DisplayApplication::processUntil(condition);
    }

    fs::path screenshot(const std::string& name) {
        const auto file = harness.folder / "screenshots" / name;
        application->screenshot(file);
        return file;
    }

    test::ModelHarness harness;
    QtMainContext context;
    std::unique_ptr<QQmlApplicationEngine> engine = std::make_unique<QQmlApplicationEngine>();
    // Declared after the harness, the context and the engine because its construction uses all
    // three; members are built in the order they are declared.
    std::unique_ptr<VideoChooser> chooser = std::make_unique<VideoChooser>(
        QtMainExecutor(context), VideoQuery(*harness.defaults, *harness.history, harness.pool), *engine);
    std::string episode;
};

TEST_F(VideoChooserOnDisplay, TypingAndReturnChooseTheVideoFoundAndASecondCallerGetsTheSameAnswer) {
    std::optional<std::string> first;
    std::optional<std::string> second;
    ask(first);
    ASSERT_TRUE(shownWithSuggestions());
    auto* window = chooser->window();
    // A condition that is never true just turns the event loop for the given time, here so that
    // the list is drawn before the picture is taken.
    test::DisplayApplication::processUntil([] { return false; }, 300ms);
    std::cout << "suggestions: " << screenshot("suggestions.png") << std::endl;

    ask(second);
    test::DisplayApplication::processUntil([] { return false; }, 200ms);
    EXPECT_EQ(chooser->window(), window) << "a second call raises the open window";

    // The keys wait in the display's queue while the helper runs, so Return comes right after the last letter: the
    // choice waits for the search of the whole text.
    xdotoolLater({"type", "--delay", "20", "s01e02"});
    joinHelpers();
    xdotoolLater({"key", "Return"});
    ASSERT_TRUE(until([&] { return first && second; }));
    EXPECT_EQ(*first, episode);
    EXPECT_EQ(*second, episode);
    // Both callers are answered by one choice, and the chooser then has no window any more.
    EXPECT_EQ(chooser->window(), nullptr);
}

TEST_F(VideoChooserOnDisplay, ArrowKeysMoveTheSelectionAndEscapeOrClosingAnswerNothing) {
    std::optional<std::string> answer;
    ask(answer);
    ASSERT_TRUE(shownWithSuggestions());
    xdotoolLater({"type", "--delay", "20", "show"});
    // Waiting for three rows makes sure the search has run, so the arrow keys move through its
    // results and not through the four suggestions.
    ASSERT_TRUE(until([&] { return chooser->viewModel()->state().rows().size() == 3; }));
    joinHelpers();
    xdotoolLater({"key", "--delay", "50", "Down", "Down", "Down", "Up"});
    ASSERT_TRUE(until([&] { return chooser->viewModel()->currentRow() == 1; }));
    test::DisplayApplication::processUntil([] { return false; }, 300ms);
    std::cout << "search: " << screenshot("search.png") << std::endl;
    joinHelpers();
    xdotoolLater({"key", "Escape"});
    ASSERT_TRUE(until([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, "");

    // Opened again, from the start: closing the window is no choice either.
    std::optional<std::string> closed;
    ask(closed);
    ASSERT_TRUE(shownWithSuggestions());
    // The first asking had moved the selection to row 1; a new one begins at the top.
    EXPECT_EQ(chooser->viewModel()->currentRow(), 0);
    chooser->window()->close();
    ASSERT_TRUE(until([&] { return closed.has_value(); }));
    EXPECT_EQ(*closed, "");
}

TEST_F(VideoChooserOnDisplay, ADoubleClickChoosesItsRow) {
    std::optional<std::string> answer;
    ask(answer);
    ASSERT_TRUE(shownWithSuggestions());
    auto* window = chooser->window();
    // Copied before the click, because the answer ends the asking that this list belongs to.
    std::vector<std::string> ids;
    for (const auto& row : chooser->viewModel()->state().rows())
        ids.push_back(row.id);
    // With --window the point 60,110 counts from the window's own corner, wherever it was placed.
    // Two clicks 80 ms apart are close enough to count as a double click.
    xdotoolLater({"mousemove", "--window", std::to_string(window->winId()), "60", "110", "click", "--repeat", "2",
                  "--delay", "80", "1"});
    ASSERT_TRUE(until([&] { return answer.has_value(); }));
    // Which row lies under that point depends on the layout, so any listed id will do; "" or
    // "<failed>" would not be among them.
    EXPECT_NE(std::find(ids.begin(), ids.end(), *answer), ids.end()) << *answer;
}

}  // namespace
}  // namespace vistagon
