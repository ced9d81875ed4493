#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Vistagon/Core/CommandContext.h"
#include "Vistagon/Core/Library/LibraryList.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

class Defaults;
class TelevisionsModel;

/// The sheet in which the user picks something from the library for one TV: the library list of scope `all`, a
/// search, the unwatched-only filter, and Play or Add to Queue on that TV, after which the sheet closes. Lives on
/// the main executor as long as its sheet; the model and the preferences outlive it.
class LibraryBrowserState {
public:
    /// The user default of the unwatched-only filter, shared with the library window.
    static constexpr std::string_view unwatchedOnlyKey = "libraryUnwatchedOnly";

    /// A sheet just opened for `television`: an empty search with the focus, nothing selected, the filter as stored,
    /// the model's library read; counts the feature `library`. The list's play and queue go to this TV; its file
    /// manager and its progress loads are the owner's.
    LibraryBrowserState(TelevisionsModel& model, Television television, std::string televisionName,
                        CommandContext context = {});
    LibraryBrowserState(const LibraryBrowserState&) = delete;
    LibraryBrowserState& operator=(const LibraryBrowserState&) = delete;

    LibraryList list;
    bool searchFocused = true;
    /// Set once the sheet is to close.
    bool dismissed = false;

    /// "Play on " and the TV's name.
    std::string title() const;
    /// The filter's segments, "All" (false) and "Unwatched" (true), labelled "Show".
    static std::vector<std::pair<std::string, bool>> filterOptions();
    /// Stores the filter at once, so that it holds in the next browser, the library window and after a restart.
    void setUnwatchedOnly(bool unwatchedOnly);
    /// "Double-click a video to play it." below two selected rows, else "3 selected".
    std::string hint() const;
    /// Some selected URL is a file.
    bool canAddToQueue() const;
    /// Exactly one row is selected.
    bool canPlay() const;

    /// Plays the URL on the TV in a task of the model's own, and closes the sheet without waiting for it.
    void play(const VideoURL& video);
    /// Appends the files to the TV's Up Next queue, counts the feature `upNext`, and closes the sheet.
    void enqueue(std::vector<std::filesystem::path> files);
    /// The selected files that rows show, in list order, each once, to the queue; the sheet closes also when none is
    /// shown.
    void addSelectionToQueue();
    /// The default action (Return): plays the one selected row, shown or not; nothing when Play is disabled.
    void confirm();
    /// The cancel action (Escape): closes the sheet, nothing else.
    void cancel() { dismissed = true; }

private:
    TelevisionsModel& model_;
    Television television_;
    std::string televisionName_;
    CommandContext context_;
};

}  // namespace vistagon
