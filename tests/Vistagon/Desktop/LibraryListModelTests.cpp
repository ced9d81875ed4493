// The library list's rows for QML without a display: headers between sections, roles from the list's look, row
// indices handed back for clicks, keys and menus, reloads on the model's changes, the stream edit sheet and the
// reveal in the file manager.
#include "Vistagon/Desktop/LibraryListModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>

#include "Platform/Defaults.h"
#include "Platform/FileManager.h"
#include "Vistagon/Core/Library/LibraryBrowserState.h"
#include "Vistagon/Desktop/StreamSheetViewModel.h"
#include "tests/Vistagon/Core/Library/LibraryFixture.h"
#include "tests/Vistagon/Desktop/DesktopTestSupport.h"
#include "tests/fakes/FakeFileManager.h"

namespace vistagon {
namespace {

using Lines = std::vector<std::string>;

// Each test builds a real model over a small library on disk, drives it by row index as QML would,
// and compares the rows as text. Rows after open(): 0 Continue Watching header, 1 second, 2 Videos
// header, 3 latin, 4 first, 5 second again, 6 Streams header, 7 the stream. The bare indices in
// the tests rely on this order, so a file or record added in the constructor shifts them.
class LibraryListModelTest : public test::CoreApplicationTest, public test::LibraryFixture {
protected:
    LibraryListModelTest() {
        first = video("Show/Show.S01E01.mkv");
        second = video("Show/Show.S01E02.mkv");
        // A name in Latin-1: "Café" with é as the single byte 0xE9.
        latin = video(std::string("Caf\xE9.mkv"));
        // Watched to the end, so it gets the "w" flag and neither a status nor a bar, and stays
        // out of Continue Watching.
        record(first, 1400, 1400, true);
        // Partly played, so it is listed twice. 1400 - 120 = 1280 seconds remain, shown as "21 min
        // left", and 120 / 1400 = 0.0857 gives the 8% bar.
        record(second, 120, 1400);
        stream(link, "News");
        scan();
    }

    /// The model over `list`, its first progress load done.
    std::unique_ptr<LibraryListModel> open() {
        // The local variable hides the fixture's method of the same name, hence this->.
        auto model = std::make_unique<LibraryListModel>(this->model(), list, harness.io.get_executor(), &harness.pool);
        // Checks the model's signals and indices during every later change and aborts on the first
        // inconsistency, so tests need no such checks of their own.
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        settleLoads();
        return model;
    }

    /// Runs the model's tasks and the pool's reads until nothing is left to do.
    void settleLoads() {
        // Reads finish on pool threads, which settle() alone may not wait for. The short sleeps
        // give them at least 100 ms in total to post their results back.
        for (int round = 0; round < 20; ++round) {
            harness.settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Picks up what arrived during the last sleep.
        harness.settle();
    }

    /// Every row as "# header", or "name|folder|episode|status|bar|flags" (s selected, w watched, - separator).
    static Lines rows(const LibraryListModel& model) {
        Lines lines;
        for (int row = 0; row < model.rowCount(); ++row) {
            const auto index = model.index(row);
            const auto role = [&](int role) { return model.data(index, role); };
            // A header contributes only its name; the other roles are not read for it.
            if (role(LibraryListModel::HeaderRole).toBool()) {
                lines.push_back("# " + role(LibraryListModel::NameRole).toString().toStdString());
                continue;
            }
            std::string flags = std::string(role(LibraryListModel::SelectedRole).toBool() ? "s" : "")
                                + (role(LibraryListModel::WatchedRole).toBool() ? "w" : "")
                                + (role(LibraryListModel::SeparatorRole).toBool() ? "-" : "");
            const auto bar = role(LibraryListModel::BarRole).toDouble();
            // A negative bar means there is none and leaves its field empty. The cast truncates,
            // so 8.57 prints as 8%.
            lines.push_back(role(LibraryListModel::NameRole).toString().toStdString() + "|"
                            + role(LibraryListModel::FolderRole).toString().toStdString() + "|"
                            + role(LibraryListModel::EpisodeRole).toString().toStdString() + "|"
                            + role(LibraryListModel::StatusRole).toString().toStdString() + "|"
                            + (bar < 0 ? "" : std::to_string(static_cast<int>(bar * 100)) + "%") + "|" + flags);
        }
        return lines;
    }

    // Members are initialised before the constructor body runs, so the link is ready when the
    // constructor records the stream.
    const std::string link = "https://example.net/news.m3u8";
    std::filesystem::path first, second, latin;
    // The model works on this object directly, which lets tests read the selection here after a
    // click on the model.
    LibraryList list;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(LibraryListModelTest, SectionsBecomeHeaderRowsAndEachRowCarriesItsLook) {
    const auto model = open();
    // The separator stands between two rows of a section, so the last row of each section lacks
    // it. A stream shows its host in the folder field.
    EXPECT_EQ(rows(*model), (Lines{
                                "# Continue Watching",
                                "Show|Show|S01E02|21 min left|8%|",
                                "# Videos",
                                "Caf\uFFFD|||||-",
                                "Show|Show|S01E01|||w-",
                                "Show|Show|S01E02|21 min left|8%|",
                                "# Streams",
                                "News|example.net||||",
                            }));
    // Two steps up from Show/Show.S01E01.mkv lead to the library folder, where the Latin-1 file
    // lies.
    EXPECT_EQ(model->data(model->index(3), LibraryListModel::TooltipRole).toString(),
              QString::fromUtf8((first.parent_path().parent_path() / "Caf\uFFFD.mkv").string().c_str()))
        << "the path as text for people; the bytes stay in C++";
    EXPECT_FALSE(model->empty());

    // One section: no header.
    model->setScope(LibraryScope::streams());
    EXPECT_EQ(rows(*model), (Lines{"News|example.net||||"}));
    model->setSearch(QStringLiteral("weather"));
    EXPECT_TRUE(model->empty());
    EXPECT_EQ(model->emptyTitle(), QStringLiteral("No Matches"));
    EXPECT_EQ(model->emptyIcon(), QStringLiteral("edit-find"));
}

TEST_F(LibraryListModelTest, RowIndicesSelectMoveAndDeleteTheRowsTheyShow) {
    const auto model = open();
    QSignalSpy anchor(model.get(), &LibraryListModel::anchorChanged);
    model->click(0, 1, false, false);  // a header: nothing
    EXPECT_TRUE(list.selection.empty());
    model->click(3, 1, false, false);
    // The third argument adds to the selection as Ctrl does; the fourth extends it as Shift does.
    model->click(7, 1, true, false);
    EXPECT_EQ(model->selectedCount(), 2);
    EXPECT_EQ(list.selection, (std::set<VideoURL>{VideoURL::file(latin), VideoURL::link(link)}));
    EXPECT_EQ(model->anchorRow(), 7);
    EXPECT_TRUE(model->data(model->index(3), LibraryListModel::SelectedRole).toBool());
    // Shift from the stream back to the first folder row.
    model->click(3, 1, false, true);
    // Rows 3 to 7 without the header at 6 hold latin, first, second and the stream.
    EXPECT_EQ(model->selectedCount(), 4) << "the video shown twice counts once";
    // The anchor is still the stream at row 7. One step up skips the header at 6 and lands on row
    // 5.
    EXPECT_TRUE(model->move(-1));
    EXPECT_EQ(model->anchorRow(), 1) << "the row above the stream is a video whose first row is in Continue Watching";
    // Three clicks and one move came before; only the lower bound matters.
    EXPECT_GE(anchor.count(), 4);

    model->click(7, 1, false, false);
    // The selection now mixes a stream with a video, to show that deleting removes the stream and
    // leaves the video selected.
    model->click(4, 1, true, false);
    model->deleteSelected();
    settleLoads();
    EXPECT_TRUE(harness.streams->entries().empty());
    EXPECT_EQ(list.selection, std::set<VideoURL>{VideoURL::file(first)});
    EXPECT_EQ(rows(*model).back(), "Show|Show|S01E02|21 min left|8%|") << "no Streams section any more";
}

TEST_F(LibraryListModelTest, AMarkFromTheMenuShowsOnceTheRevisionReloadsTheProgress) {
    const auto model = open();
    const auto menu = model->openMenu(3);
    QStringList titles;
    for (const auto& item : menu)
        titles.push_back(item.toMap().value(QStringLiteral("title")).toString());
    // An empty title is a divider, and it counts as an entry.
    EXPECT_EQ(titles, (QStringList{"Play", "Add to Queue", "", "Mark as Watched", "", "Show in Folder"}));
    model->perform(static_cast<int>(LibraryMenuCommand::markWatched));
    // A second command without opening the menu again does nothing.
    model->perform(static_cast<int>(LibraryMenuCommand::markUnwatched));
    ASSERT_TRUE(
        harness.settleUntil([&] { return model->data(model->index(3), LibraryListModel::WatchedRole).toBool(); }));
    // Lets everything pending finish before the second look, so that a wrongly accepted
    // markUnwatched would have undone the mark by then.
    settleLoads();
    EXPECT_TRUE(model->data(model->index(3), LibraryListModel::WatchedRole).toBool());
    // Asks the history itself, so the mark is known to be stored and not merely displayed.
    const auto progress = harness.history->progress({VideoURL::file(latin)});
    const auto found = progress.find(VideoURL::file(latin));
    EXPECT_TRUE(found != progress.end() && found->second.watched);
    EXPECT_EQ(model->openMenu(3).size(), 6) << "Unwatched now, instead of Watched";

    // The filter hides it and is stored for the next list.
    model->setUnwatchedOnly(true);
    EXPECT_EQ(harness.defaults->boolValue(LibraryBrowserState::unwatchedOnlyKey), true);
    // Both watched videos, latin and first, are gone. The one row left under Videos is its
    // section's last and so has no separator.
    EXPECT_EQ(rows(*model), (Lines{"# Continue Watching", "Show|Show|S01E02|21 min left|8%|", "# Videos",
                                   "Show|Show|S01E02|21 min left|8%|", "# Streams", "News|example.net||||"}));
}

TEST_F(LibraryListModelTest, TheEditSheetRenamesTheStreamAndGoesAwayWhenClosed) {
    const auto model = open();
    QSignalSpy sheets(model.get(), &LibraryListModel::editSheetChanged);
    // Selects the stream first, so the test can see the selection follow it to its new link.
    model->click(7, 1, false, false);
    model->openMenu(7);
    model->perform(static_cast<int>(LibraryMenuCommand::editStream));
    auto* sheet = qobject_cast<StreamSheetViewModel*>(model->editSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->link().toStdString(), link);
    sheet->setLink(QStringLiteral("https://example.net/renamed.m3u8"));
    sheet->setTitle(QStringLiteral("Renamed"));
    sheet->submit();
    // The sheet goes at once, while the renamed row appears only after the model's work has run;
    // hence the wait below.
    EXPECT_EQ(model->editSheet(), nullptr);
    ASSERT_TRUE(harness.settleUntil([&] { return rows(*model).back() == "Renamed|example.net||||s"; }));
    EXPECT_EQ(list.selection, std::set<VideoURL>{VideoURL::link("https://example.net/renamed.m3u8")});

    // Cancelled: the edit ends, nothing changes.
    model->openMenu(7);
    model->perform(static_cast<int>(LibraryMenuCommand::editStream));
    qobject_cast<StreamSheetViewModel*>(model->editSheet())->cancel();
    EXPECT_EQ(model->editSheet(), nullptr);
    EXPECT_FALSE(list.editedStream);
    // Two openings and two closings, one by submit and one by cancel.
    EXPECT_EQ(sheets.count(), 4);
    // No event loop runs here, so objects waiting in deleteLater() are freed by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(LibraryListModelTest, ShowInFolderRevealsEveryTargetInOneFileManagerCall) {
    // Declared before the model, so it is destroyed after it.
    test::FakeFileManager fileManager;
    const auto model = open();
    model->click(4, 1, false, false);
    model->click(3, 1, true, false);
    model->click(7, 1, true, false);
    // Row 3 is part of the selection, so the menu's command applies to all three selected rows.
    model->openMenu(3);
    model->perform(static_cast<int>(LibraryMenuCommand::showInFolder));
    ASSERT_TRUE(harness.settleUntil([&] { return !fileManager.events().empty(); }));
    const auto events = fileManager.events();
    // One line per call: two files in a single call leave a single newline.
    EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 1) << events;
    EXPECT_NE(events.find(FileManager::fileURI(latin)), std::string::npos) << events;
    EXPECT_NE(events.find(FileManager::fileURI(first)), std::string::npos) << events;
    EXPECT_EQ(events.find("example.net"), std::string::npos) << "streams are not files";
}

}  // namespace
}  // namespace vistagon
