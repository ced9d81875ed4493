/*
 * Turns what `LibraryWindowState` says into strings, lists and maps for QML, and sends the user's
 * actions back to it. Rows and TVs come back as indices, which are looked up in a list made afresh
 * for the call and dropped when out of range. Actions that change the state pass through `act`,
 * which runs them, has the list read the library again and then emits `changed`, so the view reads
 * its properties again. The folder dialog and the stream sheet are made on demand, one of each at
 * a time, and their answers take the same path.
 */
#include "Vistagon/Desktop/LibraryWindowModel.h"

#include <QFile>
#include <QFileDialog>
#include <QVariantMap>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "Platform/FileManager.h"
#include "Vistagon/Core/SymbolIcons.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "Vistagon/Desktop/LibraryListModel.h"
#include "Vistagon/Desktop/QtText.h"
#include "Vistagon/Desktop/StreamSheetViewModel.h"

namespace vistagon {

namespace {

// QML compares these strings, so they have to match the ones named at `rows` in the header.
QString kindName(LibrarySidebarRow::Kind kind) {
    switch (kind) {
    case LibrarySidebarRow::Kind::scope: return QStringLiteral("scope");
    case LibrarySidebarRow::Kind::header: return QStringLiteral("header");
    case LibrarySidebarRow::Kind::addFolder: return QStringLiteral("addFolder");
    case LibrarySidebarRow::Kind::addStream: return QStringLiteral("addStream");
    }
    return {};
}

}  // namespace

// The order matters: the list keeps a reference to `state_->list`, so the state is made first and
// the list second.
LibraryWindowModel::LibraryWindowModel(TelevisionsModel& model, boost::asio::any_io_executor main, ThreadPool& pool,
                                       QObject* parent)
    : QObject(parent) {
    LibraryWindowState::Services services;
    services.main = main;
    // The pool is captured by reference and so has to outlive the state. The task is detached: a
    // failure to open the file manager is dropped.
    services.reveal = [main, &pool](std::filesystem::path folder) {
        boost::asio::co_spawn(main, FileManager::showItems(pool, {std::move(folder)}), boost::asio::detached);
    };
    // The window's state changes the list's scope, search and filter: the list shows them before the window does.
    services.changed = [this] {
        // Null until the list is made, which is after the state that holds this callback.
        if (list_)
            list_->refresh();
        Q_EMIT changed();
    };
    state_ = std::make_unique<LibraryWindowState>(model, std::move(services));
    list_ = new LibraryListModel(model, state_->list, std::move(main), &pool, this);
    // A selection made in the list decides Play and Add to Queue.
    connect(list_, &LibraryListModel::changed, this, &LibraryWindowModel::changed);
}

LibraryWindowModel::~LibraryWindowModel() {
    // The picker has no parent, so nothing else would delete it. Both pointers are null once their
    // object is gone, and deleting null does nothing.
    delete picker_.data();
    delete sheet_.data();
}

// Runs the action before returning, so callers may capture their locals by reference. The list is
// refreshed before the signal, so a view that reads both on `changed` finds them in step.
void LibraryWindowModel::act(const std::function<void()>& action) {
    action();
    list_->refresh();
    Q_EMIT changed();
}

QObject* LibraryWindowModel::list() const { return list_; }

QString LibraryWindowModel::title() const { return qtText(state_->title()); }
QString LibraryWindowModel::statusText() const { return qtText(state_->statusText()); }
QString LibraryWindowModel::search() const { return qtText(state_->list.search); }
QString LibraryWindowModel::televisionTitle() const { return qtText(state_->televisionMenuTitle()); }
QString LibraryWindowModel::sharingCaption() const { return qtText(state_->sharingCaption()); }
QString LibraryWindowModel::confirmationButton() const { return qtText(state_->confirmationButton()); }
QString LibraryWindowModel::skippedFolders() const { return qtText(state_->skippedFolders.value_or("")); }
QObject* LibraryWindowModel::streamSheet() const { return sheet_.data(); }
QString LibraryWindowModel::icon(const QString& symbol) const { return qtText(SymbolIcons::iconName(utf8(symbol))); }

QVariantList LibraryWindowModel::televisions() const {
    QVariantList entries;
    for (const auto& entry : state_->televisionMenu())
        entries.push_back(
            QVariantMap{{QStringLiteral("name"), qtText(entry.name)}, {QStringLiteral("checked"), entry.checked}});
    return entries;
}

// The position in this list is the index that `activateRow`, `revealFolder` and `removeFolder`
// take, so every sidebar row needs its map, headers too.
QVariantList LibraryWindowModel::rows() const {
    QVariantList rows;
    for (const auto& row : state_->sidebarRows())
        rows.push_back(QVariantMap{
            {QStringLiteral("kind"), kindName(row.kind)},
            {QStringLiteral("icon"), qtText(SymbolIcons::iconName(row.symbol))},
            {QStringLiteral("title"), qtText(row.title)},
            {QStringLiteral("count"), static_cast<qlonglong>(row.count.value_or(0))},
            {QStringLiteral("selected"), row.selected},
            {QStringLiteral("enabled"), row.enabled},
            {QStringLiteral("tooltip"), qtText(row.tooltip)},
            {QStringLiteral("folder"), row.folder.has_value()},
        });
    return rows;
}

void LibraryWindowModel::activateRow(int index) {
    const auto rows = state_->sidebarRows();
    if (index < 0 || static_cast<std::size_t>(index) >= rows.size())
        return;
    // Points into the local copy, so it stays valid while the action below changes the state.
    const auto& row = rows[static_cast<std::size_t>(index)];
    if (!row.enabled)
        return;
    switch (row.kind) {
    // Relies on rows of this kind carrying a scope. The two add rows skip `act`, since nothing
    // changes until their dialog is answered.
    case LibrarySidebarRow::Kind::scope: act([&] { state_->setScope(*row.scope); }); return;
    case LibrarySidebarRow::Kind::addFolder: pickFolder(); return;
    case LibrarySidebarRow::Kind::addStream: addStream(); return;
    case LibrarySidebarRow::Kind::header: return;
    }
}

// Only rows with a folder react. Nothing is refreshed afterwards, as the call goes straight to the
// state and not through `act`.
void LibraryWindowModel::revealFolder(int index) {
    const auto rows = state_->sidebarRows();
    if (index >= 0 && static_cast<std::size_t>(index) < rows.size() && rows[static_cast<std::size_t>(index)].folder)
        state_->revealFolder(*rows[static_cast<std::size_t>(index)].folder);
}

void LibraryWindowModel::removeFolder(int index) {
    const auto rows = state_->sidebarRows();
    if (index >= 0 && static_cast<std::size_t>(index) < rows.size() && rows[static_cast<std::size_t>(index)].folder)
        act([&] { state_->removeFolder(*rows[static_cast<std::size_t>(index)].folder); });
}

void LibraryWindowModel::setSharing(bool on) {
    act([&] { state_->requestSharing(on); });
}
void LibraryWindowModel::confirmSharing() {
    act([&] { state_->confirmSharing(); });
}
void LibraryWindowModel::cancelSharing() {
    act([&] { state_->cancelSharing(); });
}
void LibraryWindowModel::rescan() {
    act([&] { state_->rescan(); });
}
void LibraryWindowModel::play() {
    act([&] { state_->playSelection(); });
}
void LibraryWindowModel::addToQueue() {
    act([&] { state_->addSelectionToQueue(); });
}

// The index counts in the order of `televisions`, which is made from the same menu.
void LibraryWindowModel::chooseTelevision(int index) {
    const auto entries = state_->televisionMenu();
    if (index >= 0 && static_cast<std::size_t>(index) < entries.size())
        act([&] { state_->chooseTelevision(entries[static_cast<std::size_t>(index)].deviceURL); });
}

void LibraryWindowModel::setUnwatchedOnly(bool unwatchedOnly) {
    act([&] { state_->setUnwatchedOnly(unwatchedOnly); });
}

void LibraryWindowModel::setSearch(const QString& search) {
    // Only stores the text; the refresh in `act` then applies it to the rows.
    act([&] { state_->list.search = utf8(search); });
}

void LibraryWindowModel::pickFolder() {
    // The dialog deletes itself on closing, which empties the pointer, so the next call makes a
    // new one.
    if (picker_) {
        picker_->raise();
        return;
    }
    // Qt's own folder dialog: one folder per pick, the same on every desktop.
    auto* picker = new QFileDialog(nullptr, QObject::tr("Add Folder"));
    picker->setObjectName(QStringLiteral("folderPicker"));
    picker->setFileMode(QFileDialog::Directory);
    picker->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    // Comes only for a confirmed folder, not for a cancelled dialog. The name is turned into the
    // file system's own encoding before it becomes a path.
    connect(picker, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        act([&] { state_->addPickedFolder(std::filesystem::path(QFile::encodeName(folder).toStdString())); });
    });
    picker_ = picker;
    picker->open();
}

void LibraryWindowModel::addStream() {
    if (sheet_)
        return;
    sheet_ = new StreamSheetViewModel(
        StreamURLSheet::Add{},
        [this](const StreamURLSheet::Submission& submission) {
            act([&] { state_->addStream(submission.link, submission.title); });
        },
        this);
    // The sheet goes once it closed, whichever way.
    connect(sheet_.data(), &StreamSheetViewModel::changed, this, [this] {
        // The signal also tells of other changes in the sheet, hence the test. The sheet is the
        // sender here, so it is deleted later and not inside its own signal; the pointer is
        // cleared at once, so that QML sees no sheet and a new one can open.
        if (sheet_ && sheet_->dismissed()) {
            sheet_->deleteLater();
            sheet_ = nullptr;
            Q_EMIT changed();
        }
    });
    // Makes QML read `streamSheet` again, now set, and show the sheet.
    Q_EMIT changed();
}

}  // namespace vistagon
