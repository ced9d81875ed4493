#pragma once

// The library list for QML (LibraryListView.qml), over a `LibraryList` its owner keeps.
//
// Owner's side: make it with the model, the list (scope and actions set: `play`, `enqueue`), the main executor and
// the pool; keep the list and the model alive as long as this object. It reads the library at once, loads the watch
// progress, and reloads both whenever `libraryRevision` or the number of library folders changes. "Show in Folder"
// goes to the desktop's file manager. Set `scope` through `setScope`.
//
// QML's side: one row per section header (shown only with two sections or more) and per video or stream; the roles
// below. QML hands row indices back (`click`, `openMenu`), never paths. GUI thread only.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <QAbstractListModel>
#include <QVariantList>

#include <boost/asio/any_io_executor.hpp>

#include "Vistagon/Core/Library/LibraryList.h"
#include "Vistagon/Core/Subscription.h"

namespace vistagon {

class StreamSheetViewModel;
class TelevisionsModel;
class ThreadPool;

class LibraryListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY changed)
    Q_PROPERTY(bool unwatchedOnly READ unwatchedOnly WRITE setUnwatchedOnly NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyIcon READ emptyIcon NOTIFY changed)
    Q_PROPERTY(QString emptyDescription READ emptyDescription NOTIFY changed)
    Q_PROPERTY(int anchorRow READ anchorRow NOTIFY anchorChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY changed)
    Q_PROPERTY(QObject* editSheet READ editSheet NOTIFY editSheetChanged)

public:
    enum Role {
        /// True for a section header, whose only text is `name`.
        HeaderRole = Qt::UserRole + 1,
        NameRole,
        FolderRole,
        EpisodeRole,
        SelectedRole,
        WatchedRole,
        /// The minutes left or the position reached; empty for none.
        StatusRole,
        /// The progress bar's value 0…1; −1 for no bar.
        BarRole,
        SeparatorRole,
        TooltipRole,
    };
    Q_ENUM(Role)

    LibraryListModel(TelevisionsModel& model, LibraryList& list, boost::asio::any_io_executor main, ThreadPool* pool,
                     QObject* parent = nullptr);
    ~LibraryListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString search() const;
    void setSearch(const QString& search);
    bool unwatchedOnly() const { return list_.unwatchedOnly; }
    /// Also stores the choice, which the library browser and window share.
    void setUnwatchedOnly(bool unwatchedOnly);
    void setScope(LibraryScope scope);
    bool empty() const { return rows_.empty(); }
    QString emptyTitle() const;
    QString emptyIcon() const;
    QString emptyDescription() const;
    /// The first row of the anchor, to scroll to; −1 without one that is shown.
    int anchorRow() const;
    int selectedCount() const { return static_cast<int>(list_.selection.size()); }
    /// The stream edit sheet while a stream is edited (StreamSheet.qml's `sheet`), else null.
    QObject* editSheet() const;

    /// A click on a row with its click count and modifiers (Ctrl stands for Command).
    Q_INVOKABLE void click(int row, int count, bool control, bool shift);
    /// Up (−1) or down (+1); whether the key was handled.
    Q_INVOKABLE bool move(int step);
    /// The Delete key: removes the selected streams.
    Q_INVOKABLE void deleteSelected();
    /// The row's context menu: maps of "command" (−1 for a divider), "title" and "enabled". Its targets are kept
    /// for `perform`.
    Q_INVOKABLE QVariantList openMenu(int row);
    /// Runs an item of the menu last opened.
    Q_INVOKABLE void perform(int command);

    /// Reads the library again and shows the rows; called on the model's changes, and by tests.
    void refresh();
    /// The list's sections as now shown.
    const std::vector<LibrarySection>& sections() const { return sections_; }

Q_SIGNALS:
    void changed();
    void anchorChanged();
    void editSheetChanged();

private:
    /// One row as QML sees it, whole in itself, so that rows can leave and come one run at a time.
    struct Row {
        bool header = false;
        /// The section's title for a header; the video or stream otherwise.
        std::string headerName;
        LibraryRow row;
        bool lastOfSection = false;

        /// The same row, whatever its look.
        bool sameAs(const Row& other) const;
    };

    static std::vector<Row> rowsOf(const std::vector<LibrarySection>& sections);
    void rebuild();
    /// A click or an arrow key changes only which rows are selected: their look is read again, the sections stay.
    void reselect();
    void reloadProgress();
    void followEditedStream();
    const LibraryRow* rowAt(int row) const;

    TelevisionsModel& model_;
    LibraryList& list_;
    boost::asio::any_io_executor main_;
    ThreadPool* pool_;
    std::vector<LibrarySection> sections_;
    std::vector<Row> rows_;
    std::set<VideoURL> menuTargets_;
    std::unique_ptr<StreamSheetViewModel> editSheet_;
    std::size_t groupCount_ = 0;
    /// Whether `showInFolder` of the list is this model's.
    bool revealsFiles_ = false;
    /// Cleared at destruction: loads that end later find no list.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Subscription revision_;
    Subscription groups_;
};

}  // namespace vistagon
