/*
 * Turns the model and the stored preferences into what the library window shows, and the window's
 * actions into calls on the model. Settings arrive through takeStoredSettings and library content
 * through readModel; both run once at construction and again when an observer reports a change,
 * after which the owner is told by `changed`. The folder list comes from the snapshot in
 * foldersText_, so whatever depends on new settings must take them in first. Changes to sharing
 * pass through requestSharing, which may park the wish in pendingSharing until confirmSharing or
 * cancelSharing settles it.
 */
#include "Vistagon/Core/Library/LibraryWindowState.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <boost/asio/post.hpp>

#include "Platform/Defaults.h"
#include "Platform/Text.h"
#include "Platform/UserError.h"
#include "Vistagon/Core/Library/LibraryBrowserState.h"
#include "Vistagon/Core/ModelReports.h"
#include "Vistagon/Core/ModelTask.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Library/RecentStreams.h"
#include "VistagonServer/Playback/RunningMediaServer.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

std::string lastPathComponent(const std::filesystem::path& folder) {
    // A path that ends in a separator, such as "/films/", has an empty filename, so the whole path
    // serves as the name.
    const auto name = folder.filename().string();
    return text::repairedUTF8(name.empty() ? folder.string() : name);
}

// The model's fields that the window shows.
const std::set<std::string_view> shownFields{
    "libraryGroups",      "libraryRevision",         "running",          "busy", "televisions",
    "missingTelevisions", "libraryTelevisionChoice", "playbackByDevice", "error"};

// Filters out unrelated preferences before any work is posted to the main executor.
bool followedSetting(std::string_view key) {
    return key == LibraryFolders::storageKey || key == LibraryFolders::legacyKey
           || key == LibraryBrowserState::unwatchedOnlyKey;
}

}  // namespace

LibraryWindowState::LibraryWindowState(TelevisionsModel& model, Services services, CommandContext context)
    : model_(model), services_(std::move(services)), context_(std::move(context)) {
    list.scope = LibraryScope::all();
    // These callbacks hold `this`, so they are valid only as long as this object; the deleted copy
    // operations keep them from ending up in another one.
    list.actions.play = [this](const VideoURL& video) { play(video); };
    list.actions.enqueue = [this](std::vector<std::filesystem::path> files) { enqueue(std::move(files)); };
    list.actions.showInFolder = [this](std::vector<std::filesystem::path> files) {
        // The check for an empty vector must come before front(), which is undefined without
        // elements. Of several files, the first alone is revealed.
        if (services_.reveal && !files.empty())
            services_.reveal(files.front());
    };
    takeStoredSettings();
    readModel();
    // Another window, a phone or another process may write the settings; they are taken in on the main executor.
    observingSettings_ = model_.storage.preferences->observe(
        [main = services_.main, alive = std::weak_ptr<const bool>(alive_), this](const std::string& key, const auto&) {
            if (!followedSetting(key))
                return;
            boost::asio::post(main, [alive, this] {
                // The window can close between the post and this run, and disconnecting the
                // observer does not withdraw a job already queued. `this` may then dangle, so
                // nothing of it may be touched before this test.
                if (alive.expired())
                    return;
                takeStoredSettings();
                if (services_.changed)
                    services_.changed();
            });
        });
    observingModel_ = model_.observeFields([this](std::string_view field) {
        // The list is read again before `changed` is sent below, so an owner that redraws at once
        // finds the new rows.
        if (field == "libraryGroups" || field == "libraryRevision")
            readModel();
        if (shownFields.contains(field) && services_.changed)
            services_.changed();
    });
    model_.countFeature(ModelFeature::library, context_);
}

// Members are destroyed in reverse order of declaration: alive_ goes first, which turns queued
// jobs into no-ops, then the two observations, and only then services_ and list, which their
// handlers use. Keep alive_ and the observations declared last.
LibraryWindowState::~LibraryWindowState() = default;

std::vector<std::filesystem::path> LibraryWindowState::folders() const {
    // A text that doesn't parse and one that yields no folders are treated alike: both fall
    // through to the preferences.
    if (auto stored = LibraryFolders::folders(foldersText_); stored && !stored->empty())
        return std::move(*stored);
    return LibraryFolders::load(*model_.storage.preferences);
}

void LibraryWindowState::takeStoredSettings() {
    // Taken before foldersText_ is replaced, because folders() is computed from it.
    const auto before = folders();
    foldersText_ = model_.storage.preferences->stringValue(LibraryFolders::storageKey).value_or("");
    list.unwatchedOnly = model_.storage.preferences->boolValue(LibraryBrowserState::unwatchedOnlyKey).value_or(false);
    if (list.scope.kind != LibraryScope::Kind::folder)
        return;
    const auto now = folders();
    // The scope falls back only when the list changed and lost the shown folder. Showing "/a"
    // while the list goes from "/a", "/b" to "/b" switches to All Videos; a change of the filter
    // alone leaves the scope as it is.
    if (now != before && std::find(now.begin(), now.end(), list.scope.folder) == now.end())
        setScope(LibraryScope::all());
}

void LibraryWindowState::readModel() { list.read(model_); }

// ---- Content column ----

void LibraryWindowState::setScope(LibraryScope scope) {
    if (scope == list.scope)
        return;
    list.scope = std::move(scope);
    // The selection and its anchor belong to the old scope. If they stayed, canPlay and
    // playSelection could act on a video that the new scope doesn't list.
    list.selection.clear();
    list.anchor.reset();
}

void LibraryWindowState::setUnwatchedOnly(bool unwatchedOnly) {
    list.unwatchedOnly = unwatchedOnly;
    try {
        model_.storage.preferences->setBool(LibraryBrowserState::unwatchedOnlyKey, unwatchedOnly);
    } catch (const UserError&) {
        // The filter holds in this window; it is not remembered.
    }
}

std::string LibraryWindowState::title() const {
    switch (list.scope.kind) {
    case LibraryScope::Kind::all: return localized("All Videos");
    case LibraryScope::Kind::continueWatching: return localized("Continue Watching");
    case LibraryScope::Kind::streams:
        return localized(TranslatorComment{"The library section of streams played before"}, "Streams");
    case LibraryScope::Kind::folder: break;
    }
    const auto stored = folders();
    // The names run parallel to the stored folders, so one index serves both; sidebarRows relies
    // on the same pairing and shows the same name.
    const auto names = LibraryFolders::displayNames(stored);
    for (std::size_t index = 0; index < stored.size(); ++index)
        if (stored[index] == list.scope.folder)
            return text::repairedUTF8(names[index]);
    // Reached when the scope's folder is not among the stored ones, so the title still has
    // something to show.
    return lastPathComponent(list.scope.folder);
}

std::string LibraryWindowState::statusText() const {
    // Tested before the TV, so two or more selected rows show their count even when there is no
    // TV. A single selected row gets one of the hints below.
    if (list.selection.size() >= 2)
        return localized("{} selected", list.selection.size());
    if (!model_.libraryTelevision())
        return localized("Turn on a TV to play from the library.");
    return localized("Double-click a video to play it.");
}

// One file in the selection is enough: addSelectionToQueue leaves out the videos that have no file
// path. Unlike canPlay, this doesn't depend on the model being busy.
bool LibraryWindowState::canAddToQueue() const {
    return model_.libraryTelevision()
           && std::any_of(list.selection.begin(), list.selection.end(),
                          [](const VideoURL& video) { return video.isFile(); });
}

bool LibraryWindowState::canPlay() const {
    // Exactly one row is required because playSelection plays just the first element of the
    // selection.
    return model_.libraryTelevision() && list.selection.size() == 1 && !model_.busy.get();
}

void LibraryWindowState::play(const VideoURL& video) {
    // The TV is looked up when the action runs: one gone since the window was drawn is not used.
    if (auto television = model_.libraryTelevision())
        model_.startPlaying(video, std::move(*television), context_);
}

void LibraryWindowState::playSelection() {
    if (!list.selection.empty())
        play(*list.selection.begin());
}

void LibraryWindowState::enqueue(std::vector<std::filesystem::path> files) {
    const auto television = model_.libraryTelevision();
    if (!television || files.empty())
        return;
    model_.appendToQueue(files, television->controlURL, context_);
}

void LibraryWindowState::addSelectionToQueue() {
    std::vector<std::filesystem::path> files;
    // Going through the current sections gives the files the order of the list instead of that of
    // the selection. With a file and a stream selected, only the file is queued, as filePath() is
    // null for the stream.
    for (const auto& video : LibraryList::orderedFiles(list.selection, list.sections()))
        if (const auto* file = video.filePath())
            files.push_back(*file);
    enqueue(std::move(files));
}

// ---- TV menu ----

std::string LibraryWindowState::televisionMenuTitle() const {
    if (const auto television = model_.libraryTelevision())
        return localized("Play on {}", tileName(*television));
    return localized("No TV found");
}

bool LibraryWindowState::televisionMenuEnabled() const { return !model_.reachableTelevisions().empty(); }

std::vector<LibraryTelevisionEntry> LibraryWindowState::televisionMenu() const {
    const auto chosen = model_.libraryTelevision();
    std::vector<LibraryTelevisionEntry> entries;
    // Entries are matched by control URL, the same value that chooseTelevision stores. Without a
    // library TV no entry is checked.
    for (const auto& television : model_.reachableTelevisions())
        entries.push_back(
            {television.controlURL, tileName(television), chosen && chosen->controlURL == television.controlURL});
    return entries;
}

void LibraryWindowState::chooseTelevision(const std::string& deviceURL) {
    model_.libraryTelevisionChoice.set(deviceURL);
}

// ---- Sidebar ----

std::optional<std::size_t> LibraryWindowState::videoCount(const std::filesystem::path& folder) const {
    // A scanned folder without videos gives 0, while a folder that has no group gives no value at
    // all.
    for (const auto& group : model_.libraryGroups.get())
        if (group.root() == folder)
            return group.files().size();
    return std::nullopt;
}

std::vector<LibrarySidebarRow> LibraryWindowState::sidebarRows() const {
    using Kind = LibrarySidebarRow::Kind;
    const auto scopeRow = [&](std::string symbol, std::string title, LibraryScope scope,
                              std::optional<std::size_t> count) {
        LibrarySidebarRow row;
        row.symbol = std::move(symbol);
        row.title = std::move(title);
        // Compared before the next line moves the scope away; swapping the two would compare a
        // moved-from value.
        row.selected = scope == list.scope;
        row.scope = std::move(scope);
        row.count = count;
        return row;
    };
    const auto otherRow = [&](Kind kind, std::string symbol, std::string title) {
        LibrarySidebarRow row;
        row.kind = kind;
        row.symbol = std::move(symbol);
        row.title = std::move(title);
        // Headers don't follow the busy state; the two add rows are disabled while the model is
        // busy.
        row.enabled = kind == Kind::header || canAdd();
        return row;
    };
    std::vector<LibrarySidebarRow> rows;
    rows.push_back(scopeRow("square.stack", localized("All Videos"), LibraryScope::all(), model_.libraryVideoCount()));
    rows.push_back(scopeRow("play.circle", localized("Continue Watching"), LibraryScope::continueWatching(), {}));
    rows.push_back(otherRow(Kind::header, "", localized("Folders")));
    const auto stored = folders();
    const auto names = LibraryFolders::displayNames(stored);
    for (std::size_t index = 0; index < stored.size(); ++index) {
        auto row = scopeRow("folder", text::repairedUTF8(names[index]), LibraryScope::ofFolder(stored[index]),
                            videoCount(stored[index]));
        row.tooltip = text::repairedUTF8(stored[index].string());
        // The index comes back through revealFolder and removeFolder, which look it up in
        // folders() again.
        row.folder = index;
        rows.push_back(std::move(row));
    }
    rows.push_back(otherRow(Kind::addFolder, "plus", localized("Add Folder…")));
    rows.push_back(otherRow(Kind::header, "", localized("Streams")));
    rows.push_back(scopeRow("dot.radiowaves.left.and.right",
                            localized(TranslatorComment{"The library section of streams played before"}, "Streams"),
                            LibraryScope::streams(), model_.storage.streams->entries().size()));
    rows.push_back(otherRow(Kind::addStream, "plus", localized("Add Stream…")));
    return rows;
}

bool LibraryWindowState::sharing() const {
    // There may be no running server, so the pointer is tested before it is asked.
    const auto& server = model_.running.get();
    return server && server->advertisesLibrary();
}

bool LibraryWindowState::sharingEnabled() const {
    const auto address = model_.storage.preferences->stringValue("serverAddress");
    // Sharing can be switched only with at least one folder and a non-empty stored server address,
    // and not while the model is busy.
    return !model_.busy.get() && !folders().empty() && address && !address->empty();
}

std::string LibraryWindowState::sharingCaption() const {
    return sharing() ? localized("TVs list Vistagon as a media source.") : localized("Not shared");
}

bool LibraryWindowState::canRescan() const { return !model_.busy.get() && !folders().empty(); }

bool LibraryWindowState::canAdd() const { return !model_.busy.get(); }

void LibraryWindowState::addFolders(const std::vector<std::filesystem::path>& picked) {
    std::vector<std::string> refused;
    try {
        refused = model_.addLibraryFolders(picked, context_);
    } catch (const UserError& error) {
        // Nothing was stored: saying so keeps a refused change from looking like success.
        skippedFolders = error.what();
        return;
    }
    // Clears the message of an earlier pick, so that it doesn't stay after one that succeeds.
    skippedFolders.reset();
    if (!refused.empty()) {
        std::string names;
        for (const auto& name : refused)
            names += (names.empty() ? "" : ", ") + text::repairedUTF8(name);
        skippedFolders = localized("Already in the library or overlapping a library folder: {}", names);
    }
    // Fewer refusals than picks means something was added: 3 picked and 1 refused leaves 2 new
    // folders, which a server already sharing lists after a restart. When all were refused, the
    // server is left alone.
    if (refused.size() < picked.size() && sharing())
        requestSharing(true);
}

void LibraryWindowState::folderPickFailed(std::string sentence) { skippedFolders = std::move(sentence); }

void LibraryWindowState::addPickedFolder(const std::filesystem::path& folder) {
    std::error_code error;
    // The error_code overload doesn't throw: a missing or unreadable path gives false and ends in
    // the same message as a path that is no folder.
    if (!std::filesystem::is_directory(folder, error)) {
        folderPickFailed(localized("The folder “{}” can’t be opened. It may have been moved or renamed.",
                                   lastPathComponent(folder)));
        return;
    }
    addFolders({folder});
}

void LibraryWindowState::revealFolder(std::size_t index) {
    const auto stored = folders();
    // The folder list may have become shorter since the row was drawn, so an index past its end is
    // ignored.
    if (index < stored.size() && services_.reveal)
        services_.reveal(stored[index]);
}

void LibraryWindowState::removeFolder(std::size_t index) {
    const auto stored = folders();
    if (index >= stored.size())
        return;
    // If the model reports no removal, the scope and the server stay as they are.
    if (!model_.removeLibraryFolder(stored[index], context_))
        return;
    // Taken in at once instead of waiting for the posted observer, so folders() is current and the
    // scope leaves the removed folder before this method returns.
    takeStoredSettings();
    // Removing one of two folders requests sharing again with the remaining one; removing the last
    // requests that sharing stop.
    if (sharing())
        requestSharing(!LibraryFolders::load(*model_.storage.preferences).empty());
}

void LibraryWindowState::addStream(std::string_view link, std::string_view title) {
    model_.addStreamToLibrary(std::string(link), std::string(title), context_);
    // Read directly, so the list has the model's current streams when the scope switches to them.
    readModel();
    setScope(LibraryScope::streams());
}

void LibraryWindowState::requestSharing(bool on) {
    // A request made while busy is dropped, not kept for later.
    if (model_.busy.get())
        return;
    if (model_.isStreamingToTelevision()) {
        // Only recorded here; nothing restarts until confirmSharing. A later request replaces the
        // waiting value.
        pendingSharing = on;
        return;
    }
    model_.startLibrarySharing(on, context_);
}

void LibraryWindowState::confirmSharing() {
    if (!pendingSharing)
        return;
    // Copied before the reset, which destroys the stored value and closes the confirmation.
    const bool on = *pendingSharing;
    pendingSharing.reset();
    // Calls the model directly, since requestSharing would ask again while the TV is still
    // playing.
    model_.startLibrarySharing(on, context_);
}

std::string LibraryWindowState::confirmationButton() const {
    return pendingSharing.value_or(false) ? localized("Restart and Share") : localized("Restart and Stop Sharing");
}

void LibraryWindowState::rescan() {
    // The coroutine gets its state as parameters, which are copied into its frame. Captures would
    // live in the temporary lambda, which is gone by the time the coroutine resumes after a
    // suspension.
    ModelTask::start(services_.main,
                     [](TelevisionsModel& model, LibraryWindowState* state,
                        std::weak_ptr<const bool> alive) -> boost::asio::awaitable<void> {
                         // The window may close during this wait. The model outlives it, but
                         // `state` must not be used until `alive` has been tested.
                         co_await model.reloadLibrary();
                         // The sharing state is read after the reload: a restart then lists what it found.
                         if (alive.expired())
                             co_return;
                         if (state->sharing())
                             state->requestSharing(true);
                         if (state->services_.changed)
                             state->services_.changed();
                     }(model_, this, alive_));
}

}  // namespace vistagon
