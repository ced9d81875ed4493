#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QVariantMap>

#include "Platform/Clock.h"
#include "Vistagon/Core/Subscription.h"
#include "Vistagon/Desktop/MainWindowViewModel.h"
#include "Vistagon/Desktop/SettingsWindowModels.h"
#include "tools/vistagon-dev-views/ViewsSupport.h"

class QQuickWindow;

namespace vistagon {
class DesktopWindows;
class MenuBarViewModel;
class Mpris;
class SettingsViewModel;
class ShellCommands;
class SystemVolume;
class TileRefreshLoops;
class TrayIcon;
class TrayPanel;
}  // namespace vistagon

namespace vistagon::dev::views {

/// The main window as the application shows it, its tiles sampled by the application's refresh loops, over a
/// `HeadlessShell`'s model; the tray icon, its panel and the media controls on the session bus when asked. Made
/// once and kept until the process ends.
class WindowShell {
public:
    explicit WindowShell(std::unique_ptr<HeadlessShell> shell);
    ~WindowShell();

    struct Options {
        /// The library's folder, read in place of the settings' library folders; none: the library is the settings'
        /// (or, not live, empty).
        std::optional<std::filesystem::path> folder;
        /// Installs the model's front ends (Now Playing, the tray's model, intents, phone remote), searches TVs from
        /// the shell's address and samples them, as the application does at its start; off for made-up situations.
        bool live = true;
        bool tray = false;
    };
    /// Shows the main window; null when it could not be made.
    QQuickWindow* show(const Options& options);

    HeadlessShell& shell() { return *shell_; }
    /// The library was read (when one was asked for) and the first TV search ended (when one was).
    bool settled() const;

private:
    MainWindowViewModel::Services services();
    QVariantMap properties(const std::string& window);
    void showTray();

    Clock& clock_ = SystemClock::shared();
    std::unique_ptr<HeadlessShell> shell_;
    std::unique_ptr<TileRefreshLoops> samples_;
    std::unique_ptr<SystemVolume> systemVolume_;
    std::unique_ptr<ShellCommands> commands_;
    std::unique_ptr<MainWindowViewModel> mainWindow_;
    std::unique_ptr<DesktopWindows> windows_;
    std::unique_ptr<TrayIcon> tray_;
    std::unique_ptr<Mpris> mpris_;
    std::unique_ptr<MenuBarViewModel> menuBarView_;
    std::unique_ptr<TrayPanel> trayPanel_;
    SettingsViewModel* settings_ = nullptr;
    SettingsWindowFollows settingsFollows_;
    Subscription menuBarItem_;
    Subscription searched_;
    Subscription libraryRead_;
    bool libraryAsked_ = false;
    bool searching_ = false;
    bool firstSearchEnded_ = false;
    bool searches_ = false;
    bool library_ = false;
};

}  // namespace vistagon::dev::views
