#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/signals2/connection.hpp>

#include "Vistagon/Core/CommandContext.h"
#include "Vistagon/Core/Library/LibraryList.h"
#include "Vistagon/Core/Observed.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

class TelevisionsModel;

/// One row of the library window's sidebar.
struct LibrarySidebarRow {
    enum class Kind { scope, header, addFolder, addStream };

    Kind kind = Kind::scope;
    /// A system symbol's name; empty for a header.
    std::string symbol;
    /// Display text (bytes that are no UTF-8 as U+FFFD).
    std::string title;
    /// The scope a scope row selects.
    std::optional<LibraryScope> scope;
    /// Shown only when present and at least 1.
    std::optional<std::size_t> count;
    bool selected = false;
    bool enabled = true;
    /// A folder row's full path, as display text.
    std::string tooltip;
    /// A folder row's place in `LibraryWindowState::folders()`.
    std::optional<std::size_t> folder;

    bool operator==(const LibrarySidebarRow&) const = default;
};

/// One entry of the toolbar's TV menu.
struct LibraryTelevisionEntry {
    std::string deviceURL;
    std::string name;
    /// The entry of the library's TV.
    bool checked = false;

    bool operator==(const LibraryTelevisionEntry&) const = default;
};

/// The library window: a sidebar of scopes with counts, the folder list and library sharing; a content column with
/// the scope's list, a search, the unwatched-only filter, Play and Add to Queue; the toolbar's TV menu. Lives on the
/// main executor while the window is open; the model outlives it. Its owner hears of every change by `changed`.
class LibraryWindowState {
public:
    struct Services {
        /// The model's executor, where the stored settings' changes are taken in.
        boost::asio::any_io_executor main;
        /// Opens the file manager with the folder selected.
        std::function<void(std::filesystem::path)> reveal;
        /// After a change that did not come from an action of this state (stored settings, a rescan).
        std::function<void()> changed;
    };

    /// A window just opened: "All Videos", no search, nothing selected, the filter as stored, the model's library
    /// read; counts the feature `library`.
    LibraryWindowState(TelevisionsModel& model, Services services, CommandContext context = {});
    ~LibraryWindowState();
    LibraryWindowState(const LibraryWindowState&) = delete;
    LibraryWindowState& operator=(const LibraryWindowState&) = delete;

    /// The embedded list: scope, search, filter and selection live there.
    LibraryList list;
    /// The value waiting for the restart's confirmation; the confirmation shows while it is set.
    std::optional<bool> pendingSharing;
    /// The orange line under the sidebar's rows.
    std::optional<std::string> skippedFolders;

    /// The stored folders in stored order: the "mediaFolders" text last taken in, else what the preferences load.
    std::vector<std::filesystem::path> folders() const;

    // ---- Content column ----

    /// A new scope empties the selection; the same scope again changes nothing.
    void setScope(LibraryScope scope);
    /// Stores the filter, shared with the library browser and the next run.
    void setUnwatchedOnly(bool unwatchedOnly);
    std::string title() const;
    std::string statusText() const;
    bool canAddToQueue() const;
    bool canPlay() const;
    /// Plays the URL on the library's TV in a task of the model's own; nothing without a TV.
    void play(const VideoURL& video);
    /// The one selected row, shown or not.
    void playSelection();
    /// Appends the files to the library TV's Up Next queue; nothing without a TV or files.
    void enqueue(std::vector<std::filesystem::path> files);
    /// The selected files that rows show, in list order, each once.
    void addSelectionToQueue();

    // ---- TV menu ----

    /// "No TV found", or "Play on " and the library TV's name.
    std::string televisionMenuTitle() const;
    bool televisionMenuEnabled() const;
    std::vector<LibraryTelevisionEntry> televisionMenu() const;
    void chooseTelevision(const std::string& deviceURL);

    // ---- Sidebar ----

    std::vector<LibrarySidebarRow> sidebarRows() const;
    /// The files of the group whose root is the folder; none before it was scanned.
    std::optional<std::size_t> videoCount(const std::filesystem::path& folder) const;
    /// The running server shares the library.
    bool sharing() const;
    bool sharingEnabled() const;
    /// "TVs list Vistagon as a media source." or "Not shared".
    std::string sharingCaption() const;
    bool canRescan() const;
    /// "Add Folder…" and "Add Stream…".
    bool canAdd() const;

    /// The folders picked, in order: stores the new ones, names the refused ones (or the failed write) in
    /// `skippedFolders`, and restarts a sharing server when something was added.
    void addFolders(const std::vector<std::filesystem::path>& picked);
    /// The picker's failure: its sentence in `skippedFolders`, nothing else.
    void folderPickFailed(std::string sentence);
    /// One folder from the picker: added as `addFolders` does, or, when it is no folder now (gone, or named in bytes
    /// the picker could not carry), a failure.
    void addPickedFolder(const std::filesystem::path& folder);
    void revealFolder(std::size_t index);
    /// Removes the folder; a sharing server restarts with what is left, or stops with the last folder.
    void removeFolder(std::size_t index);
    /// The Add Stream sheet's link: remembered by the model (which reports a bad link), and the scope becomes
    /// Streams either way.
    void addStream(std::string_view link, std::string_view title);
    /// Nothing while busy; asks first while a TV plays from this computer; otherwise restarts in a model task.
    void requestSharing(bool on);
    /// The confirmation's confirm button: applies the value pending now.
    void confirmSharing();
    /// The confirmation closed any other way.
    void cancelSharing() { pendingSharing.reset(); }
    /// "Restart and Share" or "Restart and Stop Sharing".
    std::string confirmationButton() const;
    /// Reloads the library, then restarts a sharing server so that it lists what was found.
    void rescan();

    /// Takes in the stored settings as they are now: the folder list (falling back to "All Videos" when the shown
    /// folder went) and the filter. The owner's observation of the preferences calls it on the main executor.
    void takeStoredSettings();
    /// Reads the model's library and streams again.
    void readModel();

private:
    TelevisionsModel& model_;
    Services services_;
    CommandContext context_;
    std::string foldersText_;
    boost::signals2::scoped_connection observingSettings_;
    Subscription observingModel_;
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace vistagon
