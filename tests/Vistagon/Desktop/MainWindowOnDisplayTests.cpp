// The main window on a real display over a television model on Qt's thread: what it shows around its tiles, the
// keys as a person presses them, the rename and TV-choice dialogs, the file chooser, closing and quitting.
#include "Vistagon/Desktop/MainWindowViewModel.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QQuickItem>
#include <QQuickWindow>

#include <nlohmann/json.hpp>

#include "Vistagon/Desktop/DesktopWindows.h"
#include "Vistagon/Desktop/ShellCommands.h"
#include "VistagonServer/Television/TelevisionNames.h"
#include "tests/Vistagon/Desktop/MainWindowTestSupport.h"
#include "tests/support/ExternalTools.h"

namespace vistagon {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Shows the real window over a model that the tests fill by hand, and reads back QML items, view
// model values and stored defaults. A test sets values on qt->model or calls the view model, runs
// Qt's loop with settle or settleFor until the window has caught up, and then looks. Keys and
// typed text come from xdotool, so they reach whichever window and item hold the focus, and tests
// wait for that focus first. The TVs have an address where nobody answers, so a command that gets
// out shows as an error instead of as playback.
QObject* child(QQuickWindow& window, const char* name) {
    if (auto* found = window.findChild<QObject*>(QString::fromLatin1(name)))
        return found;
    if (auto* found = window.contentItem()->findChild<QObject*>(QString::fromLatin1(name)))
        return found;
    // findChild follows QObject parents, which the items of a view's delegates may lack, so the
    // visual tree is walked last. The first match in that walk wins, and null means that no lookup
    // knew the name.
    const auto items = test::itemsNamed(window.contentItem(), name);
    return items.empty() ? nullptr : items.front();
}

// Items that a view keeps but hides are left out, so the size is the number of TVs on show. Tests
// take front and back as the first and last TV listed.
std::vector<QQuickItem*> tiles(QQuickWindow& window) {
    std::vector<QQuickItem*> found;
    for (auto* item : test::itemsNamed(window.contentItem(), "tile"))
        if (item->isVisible())
            found.push_back(item);
    return found;
}

// A null item gives an empty string, so a missing item fails a comparison with real text instead
// of crashing.
QString textOf(QObject* item) { return item ? item->property("text").toString() : QString(); }

class MainWindowOnDisplay : public test::MainWindowOnDisplayTest {
protected:
    void list(std::vector<Television> televisions) { qt->model->televisions.set(std::move(televisions)); }
    // Stands in for a poll of the TV: the sample is stored under the control URL, with the state
    // filled in and its optional values left empty.
    void sample(const Television& television, TelevisionPlaybackState state) {
        qt->model->playbackByDevice.modify([&](auto& samples) {
            samples[television.controlURL] = TelevisionPlayback{state, std::nullopt, std::nullopt, std::nullopt, {}};
        });
    }
    // Presses the names in order within one xdotool run; a chord such as "shift+space" is one
    // name. On return the loop has run for at least 800 ms, so what the keys set off has had time
    // to show.
    void keys(std::vector<std::string> names) {
        std::vector<std::string> arguments{"key", "--clearmodifiers"};
        arguments.insert(arguments.end(), names.begin(), names.end());
        xdotoolLater(arguments);
        joinWhileSettling();
    }
    // Joining blocks this thread, which is also Qt's, so the loop runs before it to take the keys
    // in as they come. The second run handles what arrived during the join.
    void joinWhileSettling() {
        settleFor(600ms);
        joinHelpers();
        settleFor(200ms);
    }
};

TEST_F(MainWindowOnDisplay, AroundTheTilesTheWindowShowsSearchStatusAndErrorsAsPlainText) {
    auto* empty = child(*window, "emptyState");
    ASSERT_NE(empty, nullptr);
    // No search runs in this model, so the flag is set by hand; with an empty list it decides
    // between the two texts.
    qt->model->scanning.set(true);
    ASSERT_TRUE(settle([&] { return viewModel->emptyState() == "Looking for TVs…"; }));
    EXPECT_TRUE(empty->property("visible").toBool());
    EXPECT_FALSE(child(*window, "refreshButton")->property("enabled").toBool()) << "no Refresh during a search";
    qt->model->scanning.set(false);
    ASSERT_TRUE(settle([&] { return viewModel->emptyState() == "No TVs found. Turn on your TV and refresh."; }));
    EXPECT_TRUE(child(*window, "refreshButton")->property("enabled").toBool());
    settleFor(300ms);
    application->screenshot(screenshotFile("main-empty.png"));

    // A long name that carries markup shows as typed, elided within the tile; so do the status and error lines.
    const std::string longName = "<b>Den</b> %s Living Room Television Upstairs Beside The Window Seat 65\"";
    list({test::ModelOnQt::television(longName, 1), test::ModelOnQt::television("Bedroom", 2)});
    qt->model->playbackStatus.set("<i>Connecting…</i>");
    qt->model->error.set("<b>The TV refused the video.</b>");
    ASSERT_TRUE(settle([&] { return tiles(*window).size() == 2; }));
    EXPECT_FALSE(empty->property("visible").toBool());
    auto* name = test::itemsNamed(tiles(*window).front(), "tileName").front();
    EXPECT_EQ(textOf(name).toStdString(), longName);
    // The text property returns the raw string whatever the format, so the comparison above would
    // also pass for rendered markup. The format is what shows that the tags stay visible.
    EXPECT_EQ(name->property("textFormat").toInt(), Qt::PlainText);
    EXPECT_LE(name->property("width").toDouble(), 540);
    EXPECT_EQ(textOf(child(*window, "statusLine")), "<i>Connecting…</i>");
    EXPECT_EQ(child(*window, "statusLine")->property("textFormat").toInt(), Qt::PlainText);
    EXPECT_TRUE(child(*window, "errorBanner")->property("visible").toBool());
    EXPECT_EQ(viewModel->banner(), "<b>The TV refused the video.</b>");
    EXPECT_FALSE(viewModel->sendsReport()) << "no pending report tells of this error";
    settleFor(300ms);
    application->screenshot(screenshotFile("main-two-tvs.png"));

    // The TV that leaves takes its tile along; the other tile stays the same item.
    auto* bedroom = tiles(*window).back();
    list({test::ModelOnQt::television("Bedroom", 2)});
    ASSERT_TRUE(settle([&] { return tiles(*window).size() == 1; }));
    // The pointers are compared, not the names: a tile that was built anew for the same TV would
    // fail here.
    EXPECT_EQ(tiles(*window).front(), bedroom);
}

// The model's error is the probe. A pause sent to this TV has to fail, since nobody answers, so no
// error means that no command left.
TEST_F(MainWindowOnDisplay, SpaceReachesThePlayingTargetOnlyWithoutModifiersOrADialog) {
    const auto television = test::ModelOnQt::television("Den", 1);
    list({television});
    sample(television, TelevisionPlaybackState::playing);
    settleFor(200ms);

    // Held modifiers pass the key on: the TV gets nothing.
    for (const auto* chord : {"shift+space", "ctrl+space", "alt+space"}) {
        keys({chord});
        EXPECT_FALSE(qt->model->error.get().has_value()) << chord;
    }

    // Under the rename dialog, Space types into its field.
    viewModel->beginRename(0);
    // Keys go to the item with the focus, so a Space sent before the field has it would not test
    // the dialog.
    ASSERT_TRUE(settle([&] { return child(*window, "nameField")->property("activeFocus").toBool(); }));
    keys({"space"});
    EXPECT_FALSE(qt->model->error.get().has_value());
    // The space lands after "Den", which shows that the field opens with the cursor at the end and
    // the text unselected.
    EXPECT_EQ(textOf(child(*window, "nameField")), "Den ");
    keys({"Escape"});
    // The dialog has to be gone before the next key, or the plain Space would be typed into its
    // field again.
    ASSERT_TRUE(settle([&] { return !viewModel->renaming(); }));

    // Plain Space pauses: the pause goes to the TV, which nobody answers for here.
    keys({"space"});
    EXPECT_TRUE(settle([&] { return qt->model->error.get().has_value(); })) << "the pause reached the TV";
}

TEST_F(MainWindowOnDisplay, RenameStoresTheTrimmedNameAndTheTileFollows) {
    auto television = test::ModelOnQt::television("[TV] Den", 1);
    list({television});
    ASSERT_TRUE(settle([&] { return tiles(*window).size() == 1; }));
    viewModel->beginRename(0);
    ASSERT_TRUE(settle([&] { return child(*window, "nameField")->property("activeFocus").toBool(); }));
    EXPECT_EQ(textOf(child(*window, "nameField")), "Den") << "the tile's name, without the leading [TV]";
    EXPECT_EQ(viewModel->renameMessage(),
              "Vistagon and your AI assistants will use this name. The TV calls itself “[TV] Den” and keeps that name "
              "in its own menus.");

    // Select all and BackSpace empty the field, and the draft then has two spaces on both sides of
    // "Bedroom". The stored name below therefore proves the trimming at both ends.
    keys({"ctrl+a", "BackSpace", "space", "space", "B", "e", "d", "r", "o", "o", "m", "space", "space", "Return"});
    ASSERT_TRUE(settle([&] { return !viewModel->renaming(); }));
    EXPECT_EQ(TelevisionNames::names(*qt->defaults)[television.key()], "Bedroom");
    // This item is read again after the second rename, so the tile has to stay the same item while
    // its name changes.
    auto* name = test::itemsNamed(tiles(*window).front(), "tileName").front();
    EXPECT_TRUE(settle([&] { return textOf(name) == "Bedroom"; }));

    // An untouched draft of the device's own name removes the custom one.
    viewModel->beginRename(0);
    viewModel->confirmRename(QStringLiteral("[TV] Den"));
    EXPECT_TRUE(settle([&] { return textOf(name) == "Den"; }));
    // The entry is gone, not stored as "Den" or "[TV] Den", so a later change of the device's own
    // name could show.
    EXPECT_FALSE(TelevisionNames::names(*qt->defaults).contains(television.key()));

    // A stale row renames nothing.
    viewModel->beginRename(5);
    // One TV is listed, so row 0 is the only valid one and row 5 opens no dialog.
    EXPECT_FALSE(viewModel->renaming());
}

TEST_F(MainWindowOnDisplay, HandedOverFilesAskWhichTvAndEscapePlaysNothing) {
    list({test::ModelOnQt::television("<b>Den</b>", 1), test::ModelOnQt::television("Bedroom", 2)});
    // One file is announced by its name, several by their count. The lone byte E9 is not valid
    // UTF-8, so the first message carries the replacement character, the bytes EF BF BD, in its
    // place.
    for (const auto& [files, message] : std::vector<std::pair<std::vector<fs::path>, QString>>{
             {{"/videos/Caf\xE9.mkv"}, QString::fromUtf8("Caf\xEF\xBF\xBD.mkv")},
             {{"/videos/a.mkv", "/videos/b.mkv", "/videos/c.jpg"}, "3 files"}}) {
        // Storing the paths is what opens the dialog; no view model method is called for it.
        viewModel->state().pendingOpen.set(files);
        ASSERT_TRUE(settle([&] { return child(*window, "choiceDialog")->property("opened").toBool(); }));
        EXPECT_EQ(viewModel->choiceMessage(), message);
        EXPECT_EQ(viewModel->choiceButtons(), (QStringList{"<b>Den</b>", "Bedroom"}));
        keys({"Escape"});
        // Escape has to clear the waiting files as well as close the dialog, and the next round
        // then starts from none.
        EXPECT_TRUE(settle([&] { return !viewModel->state().pendingOpen->has_value(); }));
        EXPECT_FALSE(qt->model->busy.get());
    }
}

TEST_F(MainWindowOnDisplay, TheFileChooserTakesACopiedDvdFolderAndEntersAPlainOne) {
    const auto television = test::ModelOnQt::television("Den", 1);
    list({television});
    settleFor(200ms);
    const auto videos = qt->folder / "Videos";
    test::authorDisc(videos / "Movie");
    // A fatal assertion inside a helper ends just that helper, so the test has to stop itself here
    // when the disc was not made.
    ASSERT_FALSE(HasFatalFailure());
    fs::create_directories(videos / "Plain");
    // The setting holds a JSON array as text. Its folder is where the chooser is expected to open
    // further down.
    qt->defaults->setString("mediaFolders", nlohmann::json::array({videos.string()}).dump());
    qt->model->slideshow.modify([&](auto& configuration) { configuration.device = television.controlURL; });
    // While busy, the chosen file is turned away, which shows that the choice went on to play without a TV here.
    qt->model->busy.set(true);

    viewModel->chooseFile(0);
    QFileDialog* dialog = nullptr;
    // The chooser is a widget with its own window, outside the QML tree, so it is found as the
    // active modal widget. chooseFile has returned by then, with the dialog still open.
    ASSERT_TRUE(settle([&] {
        dialog =
            QApplication::activeModalWidget() ? qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) : nullptr;
        return dialog != nullptr && dialog->isVisible();
    }));
    EXPECT_FALSE(qt->model->slideshow->device.has_value()) << "the slideshow leaves the TV before the chooser opens";
    EXPECT_EQ(fs::path(dialog->directory().absolutePath().toStdString()), videos);
    // xdotool types into the active window, so the dialog has to be that window before the first
    // letter.
    dialog->activateWindow();
    ASSERT_TRUE(settle([&] { return dialog->isActiveWindow(); }));

    // Names typed as a person does, into the name field, and confirmed: a plain folder is entered.
    xdotoolLater({"type", "--delay", "20", "Plain"});
    joinWhileSettling();
    keys({"Return"});
    EXPECT_TRUE(settle([&] { return fs::path(dialog->directory().absolutePath().toStdString()) == videos / "Plain"; }));
    EXPECT_TRUE(dialog->isVisible());
    // The dialog now stands in Plain, where the bare name "Movie" would not be found, so the whole
    // path is typed.
    xdotoolLater({"type", "--delay", "20", (videos / "Movie").string()});
    joinWhileSettling();
    keys({"Return"});
    ASSERT_TRUE(settle([&] { return QApplication::activeModalWidget() == nullptr; })) << "a copied DVD is the choice";
    EXPECT_TRUE(settle([&] { return qt->reports.of("dropped").size() == 1; })) << "the choice went on to play";
}

TEST_F(MainWindowOnDisplay, ClosingHidesWhileATrayRunsElseQuitsAfterTheHook) {
    // With a tray the window hides and nothing ends.
    window->close();
    ASSERT_TRUE(settle([&] { return !window->isVisible(); }));
    // This asks the display instead of Qt: xdotool prints the id of a visible window with exactly
    // this title, and nothing when there is none.
    const auto visible = test::runCommand(
        {"env", "DISPLAY=" + application->display(), "xdotool", "search", "--onlyvisible", "--name", "^Vistagon$"});
    EXPECT_EQ(visible.standardOutput, "");
    // A quit that came late would still be counted, so the loop runs on before the check that
    // there was none.
    settleFor(200ms);
    EXPECT_EQ(qt->ended, 0);

    // Stored false quits; so does a desktop without a tray host.
    for (const bool storedFalse : {true, false}) {
        // The window is hidden from the previous close, so each round opens it again before
        // closing it.
        windows->open("main");
        ASSERT_TRUE(settle([&] { return window->isVisible(); }));
        qt->ended = 0;
        if (storedFalse)
            qt->defaults->setBool("showMenuBarExtra", false);
        else {
            // The false from the first round is removed, which leaves the missing tray as the one
            // reason to quit.
            qt->defaults->remove("showMenuBarExtra");
            qt->trayAvailable = false;
        }
        window->close();
        EXPECT_TRUE(settle([&] { return qt->ended == 1; })) << storedFalse;
        qt->trayAvailable = true;
        // The view model quits once; a new one for the next round.
        viewModel = std::make_unique<MainWindowViewModel>(*qt->model, qt->services());
        // The window outlives the view model it was attached to, so its replacement has to be
        // attached before the next close.
        viewModel->attach(window);
    }
}

TEST_F(MainWindowOnDisplay, QuitWaitsForTheHookAtMostTwoSeconds) {
    struct Case {
        std::chrono::milliseconds hook;
        std::chrono::milliseconds endsAt;
    };
    // The clock is manual. With a 500 ms hook the app is still running at 400 ms and ends at 500
    // ms, when the hook is done. With a 5000 ms hook it is still running at 1900 ms and ends at
    // 2000 ms, while the hook sleeps on.
    for (const auto& [hook, endsAt] : {Case{500ms, 500ms}, Case{5000ms, 2000ms}}) {
        auto made = std::make_unique<MainWindowViewModel>(*qt->model, qt->services());
        qt->ended = 0;
        bool hookRan = false;
        // The services take the hook out of this member when they use it, so it is set anew for
        // each round, and setting it after the view model is made is early enough.
        qt->quitHook = [&, hook = hook]() -> boost::asio::awaitable<void> {
            hookRan = true;
            co_await qt->clock.sleep(hook);
        };
        made->quit();
        made->quit();
        // The clock may move only once the hook is asleep; a sleep that began after the advance
        // would end later than the case says.
        ASSERT_TRUE(settle([&] { return hookRan && qt->clock.pendingSleeps() > 0; }));
        qt->clock.advance(endsAt - 100ms);
        settleFor(100ms);
        EXPECT_EQ(qt->ended, 0) << hook.count();
        qt->clock.advance(100ms);
        EXPECT_TRUE(settle([&] { return qt->ended == 1; })) << hook.count();
        settleFor(100ms);
        EXPECT_EQ(qt->ended, 1) << "one quit, however often asked";
    }
}

}  // namespace
}  // namespace vistagon
