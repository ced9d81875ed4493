// The TV list as the window's list view sees it: every change is an insert, a removal, a move or a row's changed
// roles, checked by Qt's own model tester, and never a reset.
#include "Vistagon/Desktop/TelevisionListModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "Vistagon/Desktop/VideoFrameImage.h"

namespace vistagon {
namespace {

using Row = TelevisionListModel::Row;

// The name repeats the device URL, so two samples of one device can differ only in status and
// position.
Row tv(const std::string& device, const QString& status, qint64 position = 0) {
    return Row{device, {{"name", QString::fromStdString(device)}, {"statusText", status}, {"position", position}}};
}

// A role's number is Qt::UserRole plus its place in roles(). An unknown name gives -1, which
// matches none of them.
int role(const char* name) {
    const auto& names = TelevisionListModel::roles();
    for (std::size_t at = 0; at < names.size(); ++at)
        if (names[at] == name)
            return Qt::UserRole + static_cast<int>(at);
    return -1;
}

class TelevisionListModelTest : public testing::Test {
protected:
    std::vector<Row> rows;
    // The model asks for the rows through this function, so a test changes rows first and then
    // calls refresh() to make the model compare.
    TelevisionListModel list{[this] { return rows; }};
    // Watches the model from the start and aborts the run as soon as a change breaks the rules of
    // Qt's item models.
    QAbstractItemModelTester tester{&list, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QSignalSpy resets{&list, &QAbstractItemModel::modelReset};
    QSignalSpy inserted{&list, &QAbstractItemModel::rowsInserted};
    QSignalSpy removed{&list, &QAbstractItemModel::rowsRemoved};
    QSignalSpy moved{&list, &QAbstractItemModel::rowsMoved};
    QSignalSpy changed{&list, &QAbstractItemModel::dataChanged};

    std::vector<std::string> devices() const {
        std::vector<std::string> shown;
        for (int row = 0; row < list.rowCount(); ++row)
            shown.push_back(list.device(row));
        return shown;
    }
};

TEST_F(TelevisionListModelTest, ASampleChangesOnlyItsRowsChangedRoles) {
    rows = {tv("http://a/d.xml", "Ready"), tv("http://b/d.xml", "Ready")};
    list.refresh();
    // The first fill has been counted by the spies. Clearing them leaves only what the next sample
    // causes.
    inserted.clear();
    changed.clear();

    rows[1] = tv("http://b/d.xml", "Playing", 12);
    list.refresh();
    ASSERT_EQ(changed.size(), 1);
    // The arguments of dataChanged are the first index, the last index and the roles. Both indexes
    // are row 1, so row 0 is not redrawn.
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 1);
    const auto roles = changed[0][2].value<QList<int>>();
    EXPECT_EQ(roles, (QList<int>{role("statusText"), role("position")}));
    EXPECT_EQ(list.data(list.index(1), role("statusText")).toString(), "Playing");

    list.refresh();
    EXPECT_EQ(changed.size(), 1) << "the same sample again changes nothing";
    EXPECT_EQ(inserted.size() + removed.size() + moved.size() + resets.size(), 0);
}

TEST_F(TelevisionListModelTest, TheListFollowsJoinsLeavesAndMovesRowByRow) {
    rows = {tv("http://a/d.xml", "Ready"), tv("http://b/d.xml", "Ready")};
    list.refresh();
    // Two new rows arrive as two inserts, not as one range.
    EXPECT_EQ(inserted.size(), 2);

    // A new TV between the two is one insert; nothing else changes.
    rows.insert(rows.begin() + 1, tv("http://c/d.xml", "Ready"));
    inserted.clear();
    changed.clear();
    list.refresh();
    ASSERT_EQ(inserted.size(), 1);
    // Argument 1 of rowsInserted is the first new row: the third TV lands between the other two.
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(changed.size(), 0);

    // The last to the front is one move; a TV that leaves is one removal.
    rows = {tv("http://b/d.xml", "Ready"), tv("http://a/d.xml", "Ready")};
    // The list goes from a, c, b to b, a. Removing c leaves a, b, and moving b to the front gives
    // the new order, so no row has to be removed and inserted again.
    list.refresh();
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(moved.size(), 1);
    EXPECT_EQ(devices(), (std::vector<std::string>{"http://b/d.xml", "http://a/d.xml"}));

    // A device URL twice stays one row; an empty list removes every row.
    rows = {tv("http://b/d.xml", "Ready"), tv("http://b/d.xml", "Paused")};
    list.refresh();
    EXPECT_EQ(devices(), (std::vector<std::string>{"http://b/d.xml"}));
    rows.clear();
    list.refresh();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(resets.size(), 0);
}

TEST_F(TelevisionListModelTest, ThePreviewsOpaqueSourceChangesItsRoleOnlyWithAnotherVideo) {
    const auto previewing = [](const VideoURL& video) {
        auto row = tv("http://a/d.xml", "Playing");
        row.values["preview"] = VideoFrameImage::sourceValue(video);
        return row;
    };
    rows = {previewing(VideoURL::file(std::string("/videos/Caf\xE9.mkv")))};
    list.refresh();
    changed.clear();
    // A new row with an equal preview, as each tick builds one. The model must compare the values
    // themselves, or the picture would be loaded again every time.
    rows = {previewing(VideoURL::file(std::string("/videos/Caf\xE9.mkv")))};
    list.refresh();
    EXPECT_EQ(changed.size(), 0) << "the same file at every tick is no change";

    const std::string link = "http://10.77.0.1:8200/video/3";
    rows = {previewing(VideoURL::link(link))};
    list.refresh();
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{role("preview")});
    // A link travels in the same path type as a file. Its text has to stay as it was, including
    // the two slashes after "http:".
    EXPECT_EQ(list.data(list.index(0), role("preview")).value<std::filesystem::path>().native(), link);
}

TEST_F(TelevisionListModelTest, AStaleRowPositionNamesNothing) {
    rows = {tv("http://a/d.xml", "Ready")};
    list.refresh();
    EXPECT_EQ(list.device(0), "http://a/d.xml");
    // A view may still hold a position from before a removal. Past the end and below zero both
    // give an empty device, and value() gives an invalid QVariant, so callers need no range check
    // of their own.
    EXPECT_EQ(list.device(1), "");
    EXPECT_EQ(list.device(-1), "");
    EXPECT_FALSE(list.value(3, "name").isValid());
    EXPECT_EQ(list.value(0, "name").toString(), "http://a/d.xml");
}

}  // namespace
}  // namespace vistagon
