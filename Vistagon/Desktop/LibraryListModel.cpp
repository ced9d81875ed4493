/*
 * Presents a `LibraryList` to QML as one flat list of header and file rows. `list_` holds the
 * search, scope, selection and progress, from which `rebuild` derives `sections_` and `rows_` and
 * tells Qt which run of rows differs; `reselect` serves changes of selection alone. Observers
 * reread the list when the library or its groups change, while watching progress arrives later
 * from a coroutine. Row numbers exchanged with QML count the headers too.
 */
#include "Vistagon/Desktop/LibraryListModel.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "Platform/AsyncExecutor.h"
#include "Platform/Defaults.h"
#include "Platform/FileManager.h"
#include "Vistagon/Core/Library/LibraryBrowserState.h"
#include "Vistagon/Core/SymbolIcons.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "Vistagon/Desktop/QtText.h"
#include "Vistagon/Desktop/StreamSheetViewModel.h"
#include "VistagonServer/Library/RecentStreams.h"

namespace vistagon {

LibraryListModel::LibraryListModel(TelevisionsModel& model, LibraryList& list, asio::any_io_executor main,
                                   ThreadPool* pool, QObject* parent)
    : QAbstractListModel(parent), model_(model), list_(list), main_(std::move(main)), pool_(pool) {
    // An action the owner has set is kept, and without a pool none is added. The flag records that
    // this model installed the action, so that the destructor clears no other.
    if (pool_ && !list_.actions.showInFolder) {
        revealsFiles_ = true;
        list_.actions.showInFolder = [this](std::vector<std::filesystem::path> files) {
            asio::co_spawn(main_, FileManager::showItems(*pool_, std::move(files)), asio::detached);
        };
    }
    list_.read(model_);
    groupCount_ = list_.groups.size();
    rebuild();
    reloadProgress();
    // A new revision may bring other videos, so their progress is loaded again as well.
    revision_ = model_.libraryRevision.observe([this] {
        list_.read(model_);
        rebuild();
        reloadProgress();
    });
    groups_ = model_.libraryGroups.observe([this] {
        list_.read(model_);
        rebuild();
        // Going from 3 groups to 4 loads the progress again; a change that leaves 3 groups only
        // rebuilds the rows.
        if (list_.groups.size() != groupCount_) {
            groupCount_ = list_.groups.size();
            reloadProgress();
        }
    });
}

LibraryListModel::~LibraryListModel() {
    *alive_ = false;
    // The list may stay with its owner: it must not call into this model any more.
    if (revealsFiles_)
        list_.actions.showInFolder = nullptr;
}

// A valid parent is itself a row, and rows of a flat list have no children.
int LibraryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Null for a header or a number out of range. The pointer leads into `rows_`, so it must not be
// kept across a `rebuild`.
const LibraryRow* LibraryListModel::rowAt(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size()) || rows_[static_cast<std::size_t>(row)].header)
        return nullptr;
    return &rows_[static_cast<std::size_t>(row)].row;
}

// Decides which rows `rebuild` leaves in place. `lastOfSection` is not compared: a row that merely
// becomes the last keeps its place, and its separator follows through `dataChanged`.
bool LibraryListModel::Row::sameAs(const Row& other) const {
    return header == other.header && (header ? headerName == other.headerName : row == other.row);
}

// Section A with two files and B with one give five entries: A's header, two files, B's header and
// one file. The second and third files are marked as last of their section. A alone gives just its
// two files.
std::vector<LibraryListModel::Row> LibraryListModel::rowsOf(const std::vector<LibrarySection>& sections) {
    std::vector<Row> rows;
    // A single section goes without its header.
    const bool headers = sections.size() >= 2;
    for (const auto& section : sections) {
        if (headers)
            rows.push_back({true, section.name, {}, false});
        for (std::size_t row = 0; row < section.rows.size(); ++row)
            rows.push_back({false, {}, section.rows[row], row + 1 == section.rows.size()});
    }
    return rows;
}

QVariant LibraryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const auto& entry = rows_[static_cast<std::size_t>(index.row())];
    if (entry.header) {
        switch (role) {
        case HeaderRole: return true;
        case NameRole: return qtText(entry.headerName);
        default: return {};
        }
    }
    const auto& row = entry.row;
    // Worked out at each request and not stored, so a `dataChanged` is enough to show new progress
    // or another selection.
    const auto look = list_.look(row, entry.lastOfSection);
    switch (role) {
    case HeaderRole: return false;
    case NameRole: return qtText(row.name);
    case FolderRole: return qtText(row.folder);
    case EpisodeRole: return row.episode ? qtText(*row.episode) : QString();
    case SelectedRole: return look.selected;
    case WatchedRole: return look.watched;
    case StatusRole: return look.status ? qtText(*look.status) : QString();
    // Minus one tells QML that there is no bar.
    case BarRole: return look.bar.value_or(-1.0);
    case SeparatorRole: return look.separator;
    case TooltipRole: return qtText(look.tooltip);
    default: return {};
    }
}

// Delegates read the values by these names; a role left out here could not be reached by name in
// QML.
QHash<int, QByteArray> LibraryListModel::roleNames() const {
    return {{HeaderRole, "header"},       {NameRole, "name"},       {FolderRole, "folder"}, {EpisodeRole, "episode"},
            {SelectedRole, "selected"},   {WatchedRole, "watched"}, {StatusRole, "status"}, {BarRole, "bar"},
            {SeparatorRole, "separator"}, {TooltipRole, "tooltip"}};
}

QString LibraryListModel::search() const { return qtText(list_.search); }

void LibraryListModel::setSearch(const QString& search) {
    // An equal text ends here, so a binding that writes back what it has just read causes no
    // rebuild.
    if (utf8(search) == list_.search)
        return;
    list_.search = utf8(search);
    rebuild();
}

void LibraryListModel::setUnwatchedOnly(bool unwatchedOnly) {
    // Comes before the comparison, so the preference is written even when this list already has
    // the value.
    model_.storage.preferences->setBool(LibraryBrowserState::unwatchedOnlyKey, unwatchedOnly);
    if (unwatchedOnly == list_.unwatchedOnly)
        return;
    list_.unwatchedOnly = unwatchedOnly;
    rebuild();
}

void LibraryListModel::setScope(LibraryScope scope) {
    list_.scope = std::move(scope);
    rebuild();
}

QString LibraryListModel::emptyTitle() const { return qtText(list_.emptyState().title); }
QString LibraryListModel::emptyIcon() const { return qtText(SymbolIcons::iconName(list_.emptyState().symbol)); }
QString LibraryListModel::emptyDescription() const { return qtText(list_.emptyState().description); }

// With a header at row 0, an anchor on the first file gives 1. The result is -1 without an anchor,
// and also when the search or a filter hides its file.
int LibraryListModel::anchorRow() const {
    if (!list_.anchor)
        return -1;
    for (std::size_t row = 0; row < rows_.size(); ++row)
        if (const auto* shown = rowAt(static_cast<int>(row)); shown && shown->file == *list_.anchor)
            return static_cast<int>(row);
    return -1;
}

QObject* LibraryListModel::editSheet() const { return editSheet_.get(); }

void LibraryListModel::click(int row, int count, bool control, bool shift) {
    const auto* shown = rowAt(row);
    if (!shown)
        return;
    // The list may play and close its sheet: the URL is copied before.
    const auto file = shown->file;
    // `sections_` passes on the files in the order they are shown, which a selection over a range
    // depends on.
    list_.select(file, {count, control, shift}, sections_);
    reselect();
    Q_EMIT anchorChanged();
}

bool LibraryListModel::move(int step) {
    if (!list_.move(step, sections_))
        return false;
    reselect();
    Q_EMIT anchorChanged();
    return true;
}

void LibraryListModel::deleteSelected() {
    list_.removeSelectedStreams(model_);
    refresh();
}

QVariantList LibraryListModel::openMenu(int row) {
    QVariantList items;
    const auto* shown = rowAt(row);
    if (!shown)
        return items;
    // The targets are fixed when the menu opens and kept for `perform`: rows may move while it is
    // open, so the row number could then mean another file.
    menuTargets_ = list_.menuTargets(shown->file);
    // An entry without a command gets -1, which `perform` refuses.
    for (const auto& item : list_.menuItems(menuTargets_))
        items.push_back(QVariantMap{{QStringLiteral("command"), item.command ? static_cast<int>(*item.command) : -1},
                                    {QStringLiteral("title"), qtText(item.title)},
                                    {QStringLiteral("enabled"), item.enabled}});
    return items;
}

// The number comes from QML and is checked before the cast. `removeFromStreams` is the upper
// bound, so a command placed after it in the enumeration would be refused.
void LibraryListModel::perform(int command) {
    if (command < 0 || command > static_cast<int>(LibraryMenuCommand::removeFromStreams) || menuTargets_.empty())
        return;
    // Taking the targets out lets an opened menu run one command; a second `perform` without a new
    // `openMenu` finds none and returns.
    const auto targets = std::exchange(menuTargets_, {});
    list_.perform(static_cast<LibraryMenuCommand>(command), targets, sections_, model_);
    followEditedStream();
    refresh();
}

void LibraryListModel::refresh() {
    list_.read(model_);
    rebuild();
}

// Going from A B C D to A X D gives a prefix of 1 and a suffix of 1: rows 1 to 2 are removed, then
// one row is inserted at 1. Views keep their delegates and position for A and D, which a model
// reset would lose.
void LibraryListModel::rebuild() {
    sections_ = list_.sections();
    auto rows = rowsOf(sections_);
    // Rows the old and the new list begin and end with stay; the run between them leaves, and the new run comes.
    std::size_t prefix = 0;
    while (prefix < rows_.size() && prefix < rows.size() && rows_[prefix].sameAs(rows[prefix]))
        ++prefix;
    std::size_t suffix = 0;
    // The suffix may not reach into the prefix. From A A to A the prefix is 1 and no new row is
    // left, so the suffix stays 0 and row 1 is removed; otherwise A would count twice.
    while (suffix < rows_.size() - prefix && suffix < rows.size() - prefix
           && rows_[rows_.size() - 1 - suffix].sameAs(rows[rows.size() - 1 - suffix]))
        ++suffix;
    const auto first = static_cast<std::ptrdiff_t>(prefix);
    // Qt takes an inclusive last row and needs the change made between the begin and end calls. An
    // empty run is skipped, as its last row would lie before its first.
    if (rows_.size() > prefix + suffix) {
        beginRemoveRows({}, static_cast<int>(prefix), static_cast<int>(rows_.size() - suffix) - 1);
        rows_.erase(rows_.begin() + first, rows_.end() - static_cast<std::ptrdiff_t>(suffix));
        endRemoveRows();
    }
    if (rows.size() > prefix + suffix) {
        beginInsertRows({}, static_cast<int>(prefix), static_cast<int>(rows.size() - suffix) - 1);
        rows_.insert(rows_.begin() + first, rows.begin() + first, rows.end() - static_cast<std::ptrdiff_t>(suffix));
        endInsertRows();
    }
    // The rows that stayed may have a new look (selection, progress, the last of a section).
    rows_ = std::move(rows);
    if (!rows_.empty())
        Q_EMIT dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
    Q_EMIT changed();
}

void LibraryListModel::reselect() {
    if (!rows_.empty())
        Q_EMIT dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1), {SelectedRole});
    Q_EMIT changed();
}

// Loads can overlap. `finishProgressLoad` gets the value from this start back, and when it returns
// false the result causes no rebuild.
void LibraryListModel::reloadProgress() {
    const auto load = list_.startProgressLoad();
    asio::co_spawn(main_, model_.libraryProgress(list_.progressVideos()),
                   [this, load, alive = alive_](std::exception_ptr error, LibraryList::Progress progress) {
                       // The load may end after this model is gone, so `alive`, a copy held by the
                       // handler, is tested before `list_` is touched. After an error the rows
                       // stay as they are.
                       if (error || !*alive || !list_.finishProgressLoad(load, std::move(progress)))
                           return;
                       rebuild();
                   });
}

void LibraryListModel::followEditedStream() {
    if (!list_.editedStream) {
        if (editSheet_) {
            editSheet_.reset();
            Q_EMIT editSheetChanged();
        }
        return;
    }
    // A copy, because `list_.editedStream` can be reset or replaced while the sheet's callback
    // still needs this stream.
    const auto stream = *list_.editedStream;
    editSheet_ = std::make_unique<StreamSheetViewModel>(
        StreamURLSheet::Edit{stream}, [this, stream](const StreamURLSheet::Submission& submission) {
            list_.saveStream(stream, submission.link, submission.title, model_);
        });
    // Any closing of the sheet ends the edit; the sheet is dropped once Qt is done with it.
    connect(editSheet_.get(), &StreamSheetViewModel::changed, this, [this] {
        // `changed` also comes while the sheet stays open, so only a dismissed sheet ends the
        // edit.
        if (editSheet_ && editSheet_->dismissed()) {
            list_.editedStream.reset();
            // The sheet is the sender of the signal being handled, so deleting it here would pull
            // it from under its own call. `release` empties `editSheet_` first, so that QML reads
            // null on `editSheetChanged`.
            editSheet_.release()->deleteLater();
            Q_EMIT editSheetChanged();
            refresh();
        }
    });
    Q_EMIT editSheetChanged();
}

}  // namespace vistagon
