/*
 * Builds the main window over a headless shell's model and sets around it the volume, command,
 * window and tray objects that it needs. The constructor only takes the shell; show() does the
 * work in a fixed order: it observes the model, asks for the library, starts the live parts, makes
 * the window's models, then opens the window and attaches it. The callbacks from services(),
 * properties() and showTray() read the members when they are called, so some are formed before the
 * member they use exists. settled() reads flags that show() and its observers set.
 */
#include "tools/vistagon-dev-views/WindowShell.h"

#include <map>
#include <string>
#include <utility>

#include <QApplication>
#include <QDBusConnection>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QVariant>

#include "Platform/Audio/PulseAudioOutputVolume.h"
#include "Platform/Paths.h"
#include "Vistagon/Core/Library/FrameLoader.h"
#include "Vistagon/Core/Listening/SystemVolume.h"
#include "Vistagon/Core/MainWindow/MainWindowState.h"
#include "Vistagon/Core/MenuBarModel.h"
#include "Vistagon/Core/Tiles/TileRefresh.h"
#include "Vistagon/Desktop/DesktopWindows.h"
#include "Vistagon/Desktop/LibraryWindowModel.h"
#include "Vistagon/Desktop/MenuBarViewModel.h"
#include "Vistagon/Desktop/Mpris.h"
#include "Vistagon/Desktop/QtText.h"
#include "Vistagon/Desktop/SettingsViewModel.h"
#include "Vistagon/Desktop/ShellCommands.h"
#include "Vistagon/Desktop/SleepTimerViewModel.h"
#include "Vistagon/Desktop/SoundControlsViewModel.h"
#include "Vistagon/Desktop/TrayIcon.h"
#include "Vistagon/Desktop/TrayPanel.h"

namespace vistagon::dev::views {

WindowShell::WindowShell(std::unique_ptr<HeadlessShell> shell) : shell_(std::move(shell)) {}

// Defined here because the header only declares the types that the unique_ptr members hold, and
// deleting them needs the full types. Members go in reverse order of declaration, so the
// subscriptions end before the shell with the model they observe.
WindowShell::~WindowShell() = default;

bool WindowShell::settled() const {
    // Each half passes when its work was not asked for. With neither a folder nor a live start
    // this is true at once.
    return (!library_ || shell_->libraryLoaded()) && (!searches_ || firstSearchEnded_);
}

QQuickWindow* WindowShell::show(const Options& options) {
    auto& model = shell_->model();
    auto& core = shell_->core();
    library_ = options.folder.has_value();
    searches_ = options.live;
    // A search has ended when scanning goes from true to false. searching_ keeps the value of the
    // last notification, so a false that follows no true does not count as the end of the first
    // search.
    searched_ = model.scanning.observe([this, &model] {
        if (!model.scanning.get() && searching_)
            firstSearchEnded_ = true;
        searching_ = model.scanning.get();
    });
    // The folder's library takes the place of the settings' folders' library once the model has read that.
    if (options.folder && options.live) {
        libraryRead_ = model.observeFields([this, folder = *options.folder](std::string_view field) {
            if (field != "libraryGroups" || libraryAsked_)
                return;
            // Set before the load, so that later changes of the groups do not start another read.
            libraryAsked_ = true;
            shell_->loadLibrary({folder});
        });
    } else if (options.folder) {
        // No loops are started in this case, so there is no earlier read to wait for.
        shell_->loadLibrary({*options.folder});
    }
    if (options.live) {
        // As the application starts: the front ends, the model's loops (the TV search among them) and the samples.
        core.installFrontEnds(model);
        model.startLoops();
        samples_ = std::make_unique<TileRefreshLoops>(model, shell_->executor(), clock_);
    }
    // Made before the main window's model, whose services use systemVolume_ without testing it.
    systemVolume_ = std::make_unique<SystemVolume>(shell_->executor(), std::make_shared<PulseAudioOutputVolume>());
    // windows_ and mainWindow_ are still null here. The two actions look them up when they run,
    // which must be after show() has made both.
    commands_ = std::make_unique<ShellCommands>(
        ShellCommands::Actions{
            [this](const QString& window) { windows_->open(utf8(window)); }, {}, {}, [this] { mainWindow_->quit(); }},
        false);
    mainWindow_ = std::make_unique<MainWindowViewModel>(model, services());
    // Opening "main" calls back into properties(), which hands out commands_ and mainWindow_; both
    // must exist by then.
    windows_ = std::make_unique<DesktopWindows>([this](const std::string& window) { return properties(window); });
    if (options.tray)
        showTray();
    windows_->open("main");
    auto* window = windows_->window("main");
    mainWindow_->attach(window);
    AppearHooks hooks;
    hooks.installOpenLibrary = [&core](std::function<void()> action) { core.menuBar().openLibrary = action; };
    hooks.nowPlayingDevice = [&model]() -> std::optional<std::string> {
        // The device of what is playing now, or nothing when there is no such item.
        if (const auto item = model.nowPlayingSnapshot())
            return item->device;
        return std::nullopt;
    };
    appear(model, mainWindow_->state(), services().window, hooks);
    return window;
}

// The callbacks capture this, the model and the core by reference, so what receives them must not
// call them after the shell is gone. show() calls this twice; each call only builds a new set of
// the same callbacks.
MainWindowViewModel::Services WindowShell::services() {
    auto& model = shell_->model();
    auto& core = shell_->core();
    MainWindowViewModel::Services services;
    services.window.main = shell_->executor();
    services.window.clock = &clock_;
    services.window.pool = &core.pool();
    services.window.showWindow = [this] {
        // mainWindow_ is made before windows_, so a call in between finds null and does nothing.
        if (windows_)
            windows_->open("main");
    };
    services.window.updateNowPlaying = [&model] { model.updateNowPlaying(); };
    services.defaults = core.defaults().get();
    services.refresh = [&core] {
        if (core.status().refreshTelevisions)
            core.status().refreshTelevisions();
    };
    services.openWindow = [this](const QString& window) { windows_->open(utf8(window)); };
    services.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    // Takes the hook out and leaves an empty one in its place, so a second call does not get the
    // same hook again.
    services.takeQuitHook = [&core] { return std::exchange(core.status().beforeQuitting, {}); };
    services.endApplication = [] { QApplication::quit(); };
    services.computerLevel = [this] { return systemVolume_->level.get(); };
    services.setComputerLevel = [this](double level) { systemVolume_->setLevel(level); };
    services.soundControls = [this, &model](const std::string& deviceURL, QObject* parent) -> QObject* {
        // Handed back as a raw pointer, with the parent passed on for Qt's ownership of children.
        return new SoundControlsViewModel(model, *systemVolume_, shell_->executor(), deviceURL, parent);
    };
    services.sleepTimer = [this, &model](const std::string& deviceURL, QObject* parent) -> QObject* {
        return new SleepTimerViewModel(model, clock_, deviceURL, parent);
    };
    return services;
}

// Gives the objects that a window is made with, keyed by the names its view reads. The explicit
// QObject* makes the variants hold the base pointer instead of the concrete class. An unknown
// window name gets an empty map.
QVariantMap WindowShell::properties(const std::string& window) {
    if (window == "main")
        return {{QStringLiteral("commands"), QVariant::fromValue<QObject*>(commands_.get())},
                {QStringLiteral("main"), QVariant::fromValue<QObject*>(mainWindow_.get())}};
    if (window == "library") {
        // Made anew on each call, unlike the settings model below, which is kept in settings_ and
        // reused.
        auto* library =
            new LibraryWindowModel(shell_->model(), shell_->executor(), shell_->core().pool(), windows_.get());
        return {{QStringLiteral("library"), QVariant::fromValue<QObject*>(library)}};
    }
    if (window == "settings") {
        // Made with the window, which is made once and kept; nothing to send its usage signals to.
        if (settings_ == nullptr)
            settings_ = makeSettingsViewModel({.core = shell_->core(),
                                               .main = shell_->executor(),
                                               .clock = clock_,
                                               .model = shell_->model(),
                                               .engine = windows_->engine(),
                                               .parent = windows_.get(),
                                               .signal = [](std::string, std::map<std::string, std::string>) {}},
                                              settingsFollows_);
        return {{QStringLiteral("settings"), QVariant::fromValue<QObject*>(settings_)}};
    }
    return {};
}

// The tray's icon, panel and menu, and the media controls on the session bus, as the application shows them.
void WindowShell::showTray() {
    auto& core = shell_->core();
    tray_ = std::make_unique<TrayIcon>();
    const auto followItem = [this, &core] { tray_->setHasItem(core.menuBar().item.get().has_value()); };
    // Called once by hand, so that the icon is right before the item first changes.
    followItem();
    menuBarItem_ = core.menuBar().item.observe(followItem);
    mpris_ = std::make_unique<Mpris>([] { return QDBusConnection::sessionBus(); },
                                     Mpris::Services{shell_->model().nowPlaying, shell_->executor(), clock_,
                                                     FrameLoader::framesOf(core.frames(), core.engineExecutor()),
                                                     [] { return Paths::runtimeFolder(); },
                                                     [this] { windows_->open("main"); }});
    menuBarView_ = std::make_unique<MenuBarViewModel>(core.menuBar(), clock_);
    menuBarView_->setRowWork({[this] { windows_->open("main"); }, [] {}, [this] { mainWindow_->quit(); }});
    // The panel works on menuBarView_, so it is made after it; the header declares them in the
    // same order, which destroys the panel first.
    trayPanel_ = std::make_unique<TrayPanel>(*menuBarView_);
    tray_->setMenu(trayPanel_->menu());
    QObject::connect(tray_.get(), &TrayIcon::clicked, [this](const QRect& icon) { trayPanel_->open(icon); });
    // With a visible icon the application lives on in the tray after its last window closes.
    // Without one, closing that window quits, as nothing would be left to reach it by.
    QApplication::setQuitOnLastWindowClosed(!tray_->isVisible());
}

}  // namespace vistagon::dev::views
