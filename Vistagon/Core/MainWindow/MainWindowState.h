#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "Vistagon/Core/Observed.h"
#include "Vistagon/Core/QueueDropTarget.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

class Clock;
class TelevisionsModel;
class ThreadPool;

/// The main window's own state beside the model: which sheet, dialog or popover is up and for which TV, the rename
/// draft, and the files that wait for a choice of TV. The tiles keep their slider and drag state in their own structs.
/// Observed like the model's fields; used on the main executor only, and it outlives every task the window starts.
class MainWindowState {
public:
    ChangeSignal changes;

    /// The stream sheet's TV.
    Observed<std::optional<Television>, Notify::always> streamTelevision{"streamTelevision", changes};
    /// The rename dialog's TV, and the text of its field (kept when the dialog closes).
    Observed<std::optional<Television>, Notify::always> renamingTelevision{"renamingTelevision", changes};
    Observed<std::string> televisionNameDraft{"televisionNameDraft", changes};
    /// The TV settings sheet's TV.
    Observed<std::optional<Television>, Notify::always> settingsTelevision{"settingsTelevision", changes};
    /// The library browser's TV.
    Observed<std::optional<Television>, Notify::always> libraryBrowserTelevision{"libraryBrowserTelevision", changes};
    /// The device URL of the TV whose sound popover, and whose audio-and-subtitles popover, is open: so at most one
    /// of each is.
    Observed<std::optional<std::string>> volumePopoverDevice{"volumePopoverDevice", changes};
    Observed<std::optional<std::string>> trackPopoverDevice{"trackPopoverDevice", changes};
    /// The TV the photo picker was opened for, and whether the picker shows.
    Observed<std::optional<Television>, Notify::always> photoTelevision{"photoTelevision", changes};
    Observed<bool> showPhotoPicker{"showPhotoPicker", changes, false};
    /// Files opened with the application that wait for "Play on Which TV?".
    Observed<std::optional<std::vector<std::filesystem::path>>> pendingOpen{"pendingOpen", changes};
    /// The Up Next row under a queue drag, while the drag lasts.
    Observed<std::optional<QueueDropTarget>> queueDropTarget{"queueDropTarget", changes};
    /// The content's last measured height, in points.
    Observed<std::optional<double>> contentHeight{"contentHeight", changes};

    /// Whether a sheet, dialog or popover is up over the content.
    bool presentsSomething() const;
};

/// What the main window's actions use besides the model and its state. Every piece outlives the window.
struct MainWindowServices {
    /// The main executor, which the window's tasks run on.
    boost::asio::any_io_executor main;
    /// Times the wait for a TV; the continuous clock in the application.
    Clock* clock = nullptr;
    /// Folder walks and file checks, which never run on the main executor.
    ThreadPool* pool = nullptr;
    /// Brings the window up: shown, raised and activated.
    std::function<void()> showWindow = {};
    /// The usage statistics' "Playback.unsupportedFile" signals, one per distinct extension.
    std::function<void(const std::vector<std::filesystem::path>&)> unsupportedFiles = {};
    /// The model's Now Playing refresh, which the tray's TV name follows.
    std::function<void()> updateNowPlaying = {};
};

// ---- The window's column ----

/// The error line, and whether "Send Report" stands beside it.
struct ErrorBanner {
    std::string text;
    bool sendsReport = false;

    bool operator==(const ErrorBanner&) const = default;
};

/// What the window shows around its tiles.
struct WindowContent {
    /// The header's spinner, while a first search runs.
    bool searching = false;
    /// Refresh is offered while no first search runs and the model is free.
    bool refreshEnabled = false;
    /// The box that stands in for the tiles while no TV is listed.
    std::optional<std::string> emptyState;
    /// The status line, shown as it is.
    std::optional<std::string> status;
    std::optional<ErrorBanner> banner;

    bool operator==(const WindowContent&) const = default;
};

/// "Looking for TVs…" while a search runs, else "No TVs found. Turn on your TV and refresh.".
std::string emptyStateText(bool scanning);

/// The model's error with "Send Report" only while the crash report waiting to be sent (its message
/// `pendingReport`) tells of this very error; none without an error.
std::optional<ErrorBanner> errorBanner(const std::optional<std::string>& error,
                                       const std::optional<std::string>& pendingReport);

WindowContent windowContent(const TelevisionsModel& model, const std::optional<std::string>& pendingReport);

/// Stores a measured content height; true when the window is to follow it with its spring: not for the first
/// measurement, and never under Reduce Motion.
bool measureContentHeight(MainWindowState& state, double height, bool reduceMotion);

/// Reduce Motion from the desktop's animation setting: on only when the desktop turned animations off.
bool reducesMotion(std::optional<bool> desktopAnimations);

// ---- The title mark ----

/// An sRGB colour.
struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;

    bool operator==(const Colour&) const = default;
};

/// The window's accent colour.
inline constexpr Colour seaGlass{0.29, 0.88, 0.77, 1};

/// The window's title, which the window manager shows.
inline constexpr std::string_view windowTitle = "Vistagon";

/// The colours of the mark in the content's top strip: the TV symbol and the name.
struct TitleMark {
    Colour symbol;
    Colour name;

    bool operator==(const TitleMark&) const = default;
};

/// The accent and bright white in an active window; dimmed whites in an inactive one.
TitleMark titleMark(bool windowActive);

// ---- Appearing ----

/// The shell's objects the window hands its actions to when it appears; they outlive the window.
struct AppearHooks {
    /// Installs the handler of files opened with the application; files that came earlier go to it at once.
    std::function<void(std::function<void(std::vector<std::filesystem::path>)>)> installFileHandler = {};
    /// Installs the tray's "Library…" action.
    std::function<void(std::function<void()>)> installOpenLibrary = {};
    /// The device URL of the TV that Now Playing shows, if any.
    std::function<std::optional<std::string>()> nowPlayingDevice = {};
};

/// Every appearance replaces both actions with ones bound to this window: the tray's "Library…" opens the browser
/// for the Now Playing TV, and opened files go to `openFiles` in a task of their own, from the file manager.
void appear(TelevisionsModel& model, MainWindowState& state, const MainWindowServices& services,
            const AppearHooks& hooks);

/// The tray's "Library…": the browser for the listed TV with the device URL Now Playing shows; nothing without one.
void openLibraryFor(const TelevisionsModel& model, MainWindowState& state,
                    const std::optional<std::string>& nowPlayingDevice);

/// What a UI test asks the window to show for its first TV.
enum class WindowPresentation { libraryWindow, televisionSettings, tracks, sound };

/// Shows `presentation` for the first listed TV; nothing without one or without a TV. Returns true when the library
/// window is to be opened, which the window does itself.
bool present(const TelevisionsModel& model, MainWindowState& state, std::optional<WindowPresentation> presentation);

/// Photos and videos picked for `photoTelevision`: a running import is cancelled, and this one, started on `main` once
/// that one has ended, becomes the model's. Nothing for an empty pick or without a TV.
void photosPicked(TelevisionsModel& model, const MainWindowState& state, std::vector<std::filesystem::path> picked,
                  boost::asio::any_io_executor main);

/// The photo picker closed with `picked` (nothing when it was cancelled): it no longer shows, and the pick goes to
/// `photosPicked`.
void photoPickerClosed(TelevisionsModel& model, MainWindowState& state, std::vector<std::filesystem::path> picked,
                       boost::asio::any_io_executor main);

}  // namespace vistagon
