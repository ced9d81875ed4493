#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Vistagon/Core/Library/LibraryScope.h"
#include "VistagonServer/Library/LibraryGroup.h"
#include "VistagonServer/Library/RecentStream.h"
#include "VistagonServer/Library/WatchProgress.h"
#include "VistagonServer/Playback/VideoURL.h"

namespace vistagon {

class TelevisionsModel;

/// One row of a library list: a video of a library folder or of Continue Watching, or a stream. Rows are keyed by
/// `file`, the video's exact path or the link; the texts are for people (bytes that are no UTF-8 as U+FFFD).
struct LibraryRow {
    VideoURL file;
    /// The title part of the file name, or the stream's title.
    std::string name;
    /// The upper-cased episode code of the file name.
    std::optional<std::string> episode;
    /// The folders of the relative path (empty at the folder's root), or the link's host (empty without one).
    std::string folder;

    bool operator==(const LibraryRow&) const = default;
};

/// A titled run of rows; never empty.
struct LibrarySection {
    std::string name;
    std::vector<LibraryRow> rows;

    bool operator==(const LibrarySection&) const = default;
};

/// What a list shows while it has no sections.
struct LibraryEmptyState {
    std::string title;
    /// A system symbol's name ("film.stack"); `SymbolIcons` gives its icon.
    std::string symbol;
    std::string description;

    bool operator==(const LibraryEmptyState&) const = default;
};

/// One click on a row: the click count and the modifier keys held; Ctrl stands for the Command key.
struct LibraryClick {
    int count = 1;
    bool control = false;
    bool shift = false;
};

/// What a row shows beside its texts.
struct LibraryRowLook {
    bool selected = false;
    /// The watched check mark.
    bool watched = false;
    /// The minutes left or the position reached of a started video that is not watched.
    std::optional<std::string> status;
    /// The progress bar's value, 0…1: started, not watched, with a duration of at least 1 s.
    std::optional<double> bar;
    /// Every row but the last of its section.
    bool separator = true;
    /// The file's path or the whole link.
    std::string tooltip;

    bool operator==(const LibraryRowLook&) const = default;
};

enum class LibraryMenuCommand {
    play,
    addToQueue,
    markWatched,
    markUnwatched,
    showInFolder,
    editStream,
    removeFromStreams
};

/// One entry of a row's context menu.
struct LibraryMenuItem {
    /// Absent for a divider.
    std::optional<LibraryMenuCommand> command;
    std::string title;
    bool enabled = true;

    bool operator==(const LibraryMenuItem&) const = default;
};

/// The list of videos and streams that the library browser and the library window show: sections for a scope,
/// filtered by a search and by the unwatched-only setting, a multiple selection moved by clicks and arrow keys,
/// an empty state, and each row's look and context menu. A plain value on the main executor: its owner sets the
/// inputs and content, reads `sections()` and hands the user's actions in.
class LibraryList {
public:
    using Progress = std::map<VideoURL, WatchProgress>;

    /// What the list asks its owner to do; it never plays, queues or opens windows itself.
    struct Actions {
        /// Plays one video or stream on the owner's TV.
        std::function<void(const VideoURL&)> play;
        /// Adds video files to Up Next, in order.
        std::function<void(std::vector<std::filesystem::path>)> enqueue;
        /// Shows the files selected in the file manager.
        std::function<void(std::vector<std::filesystem::path>)> showInFolder;
    };

    // Inputs, set by the owner.
    LibraryScope scope;
    std::string search;
    bool unwatchedOnly = false;
    Actions actions;

    // Content: the model's library groups and recent streams (`read`).
    std::vector<LibraryGroup> groups;
    std::vector<RecentStream> streams;

    // State.
    /// The watch progress of the library's videos and streams; filled by progress loads.
    Progress progress;
    std::set<VideoURL> selection;
    /// The row last clicked or reached by an arrow key: where shift-click ranges and arrow keys start, and the row
    /// to scroll to.
    std::optional<VideoURL> anchor;
    bool listFocused = false;
    /// The stream whose edit sheet is open.
    std::optional<RecentStream> editedStream;

    /// Takes the model's library groups and recent streams as they are now.
    void read(const TelevisionsModel& model);

    // Sections.

    /// Continue Watching (scope `all` without search terms, or `continueWatching`), then one section per library
    /// folder the scope selects, then Streams (`all` and `streams`); rows filtered by the search, and folder and
    /// stream rows by `isVisible`. Sections without rows are left out. Pure.
    std::vector<LibrarySection> sections() const;
    /// The URLs of `files` that rows of `sections` show, in display order, each once (its first row counts).
    static std::vector<VideoURL> orderedFiles(const std::set<VideoURL>& files,
                                              const std::vector<LibrarySection>& sections);
    /// True unless `unwatchedOnly` is on and the video's progress says watched.
    bool isVisible(const VideoURL& video) const;
    /// What the list shows while `sections()` is empty.
    LibraryEmptyState emptyState() const;

    // Watch progress. Only the newest load started replaces `progress`: one begun before a watched mark changed
    // must not bring the old mark back when it ends last.

    /// Every library file in group order, then every stream's link, whatever the scope and the search.
    std::vector<VideoURL> progressVideos() const;
    /// Numbers a new load; the ones started before it can no longer replace `progress`.
    std::uint64_t startProgressLoad();
    /// Replaces `progress` with the result of load `load` when no load was started after it; whether it did.
    bool finishProgressLoad(std::uint64_t load, Progress loaded);
    /// One whole load through the model's resume store, resuming on the main executor. The list must outlive it: an
    /// owner that may go first cancels it and keeps the list until it ends.
    boost::asio::awaitable<void> loadProgress(TelevisionsModel& model);

    // Selection and keys.

    /// The arrow keys, `step` -1 (up) or +1 (down): the row after (before) the anchor's first row becomes the one
    /// selected row and the anchor, stopping at the ends; without an anchor that is shown, the first (last) row.
    /// False, with nothing changed, when there are no rows: the key is not handled.
    bool move(int step, const std::vector<LibrarySection>& sections);
    /// A click on a row: a double click plays it; a Ctrl-click toggles it; a shift-click selects the range from the
    /// anchor to it (nothing when either is not shown); otherwise it becomes the one selected row. Every click but a
    /// double click or a shift-click range makes it the anchor; every click focuses the list.
    void select(const VideoURL& file, LibraryClick click, const std::vector<LibrarySection>& sections);
    /// The Delete key: the selected stream links leave the recent streams and the selection; videos stay.
    void removeSelectedStreams(TelevisionsModel& model);

    // Rows and their menu.

    LibraryRowLook look(const LibraryRow& row, bool lastOfSection) const;
    /// "At 00:12:34" without a duration or at or past it; else the minutes left, rounded half up, at least 1:
    /// "60 min left".
    static std::string remainingText(const WatchProgress& progress);
    /// What a row's menu acts on: the whole selection when the row is selected, else the row alone.
    std::set<VideoURL> menuTargets(const VideoURL& row) const;
    std::vector<LibraryMenuItem> menuItems(const std::set<VideoURL>& targets) const;
    /// Runs a menu command on its targets.
    void perform(LibraryMenuCommand command, const std::set<VideoURL>& targets,
                 const std::vector<LibrarySection>& sections, TelevisionsModel& model);
    /// The stream links leave the recent streams and the selection.
    void removeFromStreams(const std::vector<std::string>& links, TelevisionsModel& model);
    /// The edit sheet's answer for `stream`: a link that is no URL changes nothing; otherwise a selected stream
    /// stays selected under its new link and the model renames it in a task of its own.
    void saveStream(const RecentStream& stream, std::string_view link, std::string title, TelevisionsModel& model);

private:
    std::uint64_t progressLoads_ = 0;
};

}  // namespace vistagon
