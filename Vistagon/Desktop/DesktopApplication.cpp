/*
 * Runs the desktop application: picks a display, sets the look, builds one Shell and turns Qt's
 * event loop until quit. The Shell's start hands its steps to ApplicationStartup; show then makes
 * the windows, the tray and the observers on top of the core and model. Coroutines and settings
 * changes reach the GUI thread through executor_. Many callbacks capture the Shell and read
 * members that are made later, so the order of creation matters. The Shell is never destroyed;
 * once it exists, the process leaves through end.
 */
#include "Vistagon/Desktop/DesktopApplication.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QIcon>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QVariant>

#include "Platform/AsyncExecutor.h"
#include "Platform/Audio/PulseAudioOutputVolume.h"
#include "Platform/Audio/PulseAudioPlayer.h"
#include "Platform/BundleInfo.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/Log.h"
#include "Platform/LogStandardError.h"
#include "Platform/Paths.h"
#include "Platform/Reports/CrashCapture.h"
#include "Platform/Reports/HttpUpdateFeed.h"
#include "Platform/Reports/HttpUsageSignals.h"
#include "Platform/Reports/SentryCrashReporter.h"
#include "Platform/XdgDesktopLauncher.h"
#include "RemoteProtocol/EngineListeningOutput.h"
#include "Vistagon/ClosedLid/ClosedLid.h"
#include "Vistagon/ClosedLid/SystemdPowerHelperService.h"
#include "Vistagon/Core/AboutInfo.h"
#include "Vistagon/Core/Analytics.h"
#include "Vistagon/Core/AppCore.h"
#include "Vistagon/Core/ApplicationCommands.h"
#include "Vistagon/Core/ApplicationStartup.h"
#include "Vistagon/Core/Diagnostics.h"
#include "Vistagon/Core/Feedback.h"
#include "Vistagon/Core/Listening/SystemVolume.h"
#include "Vistagon/Core/MainWindow/MainWindowState.h"
#include "Vistagon/Core/MenuBarModel.h"
#include "Vistagon/Core/OpenedFiles.h"
#include "Vistagon/Core/PhoneRemote.h"
#include "Vistagon/Core/ServiceReports.h"
#include "Vistagon/Core/Settings/GeneralSettings.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "Vistagon/Core/Tiles/TileRefresh.h"
#include "Vistagon/Core/UITestScene.h"
#include "Vistagon/Core/UITestSupport.h"
#include "Vistagon/Core/Updates.h"
#include "Vistagon/Desktop/AboutViewModel.h"
#include "Vistagon/Desktop/DesktopWindows.h"
#include "Vistagon/Desktop/IntentsBus.h"
#include "Vistagon/Desktop/LibraryWindowModel.h"
#include "Vistagon/Desktop/MainWindowViewModel.h"
#include "Vistagon/Desktop/MenuBarViewModel.h"
#include "Vistagon/Desktop/Mpris.h"
#include "Vistagon/Desktop/QtConfirmationAlert.h"
#include "Vistagon/Desktop/QtExplanationPrompt.h"
#include "Vistagon/Desktop/QtMainExecutor.h"
#include "Vistagon/Desktop/QtServiceAlerts.h"
#include "Vistagon/Desktop/QtText.h"
#include "Vistagon/Desktop/SettingsViewModel.h"
#include "Vistagon/Desktop/SettingsWindowModels.h"
#include "Vistagon/Desktop/ShellCommands.h"
#include "Vistagon/Desktop/SingleInstance.h"
#include "Vistagon/Desktop/SleepTimerViewModel.h"
#include "Vistagon/Desktop/SoundControlsViewModel.h"
#include "Vistagon/Desktop/TrayIcon.h"
#include "Vistagon/Desktop/TrayPanel.h"
#include "Vistagon/Desktop/VideoChooser.h"
#include "Vistagon/Desktop/VideoFrameImage.h"
#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/Television/DeviceDescription.h"

namespace vistagon {

namespace {

// Allocated once and never deleted, so the logger can be used at any point until the process ends.
const Logger& applicationLog() {
    static const Logger& logger = *new Logger("app.norvedal.vistagon", "Application");
    return logger;
}

// Turns a throw into nullopt and a log line, because the caller is the Shell's initializer list,
// where an exception would leave no Shell at all.
std::optional<std::filesystem::path> runtimeFolder() {
    try {
        return Paths::runtimeFolder();
    } catch (const std::exception& error) {
        applicationLog().error("No runtime folder: {}", error.what());
        return std::nullopt;
    }
}

// SIGTERM quits as the menu does, through the main window's quit and its wait for the quit hook; the handler only
// writes a byte that the event loop reads.
int terminationPipe[2] = {-1, -1};

void terminationRequested(int) {
    const char byte = 1;
    // write is one of the few calls POSIX allows in a signal handler, hence no Qt call, lock or
    // allocation here. The result is ignored: when the pipe is full, bytes are already waiting and
    // the quit is coming anyway.
    [[maybe_unused]] const auto written = ::write(terminationPipe[1], &byte, 1);
}

void quitOnTermination(std::function<void()> quit) {
    // Non-blocking at both ends: the handler cannot stall on a full pipe, and the draining loop
    // below ends when the pipe is empty. Close-on-exec keeps the descriptors out of launched
    // programs. Without a pipe no handler is set and SIGTERM keeps the effect it had.
    if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [quit = std::move(quit)] {
        char bytes[16];
        // Emptied before quitting, or the notifier would fire again for the bytes left. If 20
        // bytes have gathered, the reads give 16 and 4, the next one returns -1 and ends the loop,
        // and there is one quit for all of them.
        while (::read(terminationPipe[0], bytes, sizeof bytes) > 0) {
        }
        quit();
    });
    // The handler goes in last, once the pipe and its reader exist, so that no signal finds
    // terminationPipe still at -1.
    struct sigaction action {};
    action.sa_handler = terminationRequested;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

// Everything the running application holds, made in the order of the start and living until the process ends.
class Shell {
public:
    // Members are initialized in the order of their declaration, and later ones use earlier ones:
    // executor_ is made from context_, explanation_ takes executor_ and alerts_, and
    // coreConfiguration() reads members before core_ exists. Moving a declaration can make an
    // initializer read a member that is not yet constructed.
    Shell(std::vector<std::string> arguments, DesktopApplication::FrontEnds frontEnds)
        : arguments_(std::move(arguments)), frontEnds_(std::move(frontEnds)), bundle_(BundleInfo::main()),
          executor_(QtMainExecutor(context_)), explanation_(executor_, alerts_), core_(coreConfiguration()),
          uiTest_(UITestSupport::decide(arguments_, bundle_), core_.defaults(),
                  bundle_.nonEmptyString(BundleKeys::identifier)),
          launcher_(core_.pool(), clock_),
          instance_(SingleInstance::portName(bundle_), runtimeFolder(), executor_, clock_),
          openedFiles_(executor_, clock_) {}

    // Only describes the steps and leaves running them to ApplicationStartup::run. What a step
    // makes stays in a member of the Shell, where show() and the callbacks find it.
    ApplicationStartup::Outcome start() {
        ApplicationStartup::Steps steps;
        steps.uiTesting = [this] { return uiTest_.isActive(); };
        steps.createUpdates = [this] { createUpdates(); };
        steps.createDiagnostics = [this] { createDiagnostics(); };
        steps.createAnalytics = [this] { createAnalytics(); };
        steps.claimSingleInstance = [this] {
            // A false answer ends the step at once, so a launch that yields to a running one does
            // not claim the intents' bus object. The files go along with the claim, and handOver
            // takes those that a later launch sends here.
            if (!instance_.claim(OpenedFiles::files(arguments_),
                                 [this](std::vector<std::filesystem::path> files) { handOver(std::move(files)); }))
                return false;
            // Before the model: an intent that comes early waits for the actions.
            const VideoQuery query(*core_.defaults(), *core_.history(), core_.pool());
            // The callback has its own copy of query, because the local one is gone by the time an
            // intent asks.
            intents_ = IntentsBusObject::claim(
                {executor_, clock_, core_.intentActions(), query, [this, query]() -> asio::awaitable<std::string> {
                     // Made on first use: most runs never ask.
                     if (!chooser_) {
                         // The engine comes first, since the chooser is given a reference to it.
                         // Both are kept for later questions.
                         chooserEngine_ = std::make_unique<QQmlApplicationEngine>();
                         chooser_ = std::make_unique<VideoChooser>(executor_, query, *chooserEngine_);
                     }
                     // The callback is a plain function and not a coroutine: it returns the
                     // chooser's awaitable for the caller to await, so none of its captures has to
                     // last across a suspension.
                     return chooser_->ask();
                 }});
            return true;
        };
        steps.seedUITestDefaults = [this] {
            try {
                uiTest_.seedDefaults();
            } catch (const std::exception& error) {
                // Failed seeding is logged and the start goes on with the settings as they are.
                applicationLog().error("The UI-test settings could not be seeded: {}", error.what());
            }
        };
        // The flag is ignored: createModel lets uiTest_ choose the storage for either kind of run.
        steps.createModel = [this](bool) { createModel(); };
        steps.installNowPlaying = [this] { core_.installNowPlaying(*model_); };
        steps.installMenuBar = [this] { core_.installMenuBar(*model_); };
        steps.installIntents = [this] { core_.installIntents(*model_); };
        steps.installPhoneRemote = [this] {
            // The seeded settings name the UI test's port; the phone remote starts only once it is installed.
            if (const auto port = uiTest_.remotePort())
                core_.phoneRemote().useUITestPort(static_cast<std::uint16_t>(*port));
            core_.installPhoneRemote(*model_);
        };
        steps.startLoops = [this] {
            model_->startLoops();
            // Now Playing, the tray and the intents live on the TVs' samples, window shown or not.
            televisionSamples_ = std::make_unique<TileRefreshLoops>(*model_, executor_, clock_);
        };
        steps.startClosedLid = [this] { core_.startClosedLid(); };
        steps.sceneRequested = [this] { return requestedScene().has_value(); };
        steps.prepareScene = [this] { prepareScene(); };
        return ApplicationStartup::run(steps);
    }

    // After the start: the windows, the menus and the tray, then the files this launch was opened with.
    void show() {
        // Made before windows_ and mainWindow_, which its actions use: properties() hands
        // commands_ to the main page, so it has to exist when that window opens. The actions look
        // the other members up when they are called.
        commands_ = std::make_unique<ShellCommands>(
            ShellCommands::Actions{[this](const QString& window) { windows_->open(utf8(window)); },
                                   [this] {
                                       if (updates_)
                                           updates_->checkForUpdates();
                                   },
                                   [this] { asio::co_spawn(executor_, feedback_->send(), asio::detached); },
                                   [this] { mainWindow_->quit(); }},
            ApplicationCommands::sendFeedbackShown(bundle_));
        if (updates_) {
            const auto follow = [this] {
                commands_->setCheckForUpdatesEnabled(
                    ApplicationCommands::checkForUpdatesEnabled(true, updates_->canCheck.get()));
            };
            // Called once by hand for the present value, then by the observer when it changes.
            follow();
            canCheck_ = updates_->canCheck.observe(follow);
        }
        // This computer's output volume, for the tiles' sound controls and the arrow keys.
        systemVolume_ = std::make_unique<SystemVolume>(executor_, std::make_shared<PulseAudioOutputVolume>());
        // Comes after systemVolume_, which the level callbacks dereference without a test.
        // windows_ is still null here, so showWindow tests for it.
        mainWindow_ = std::make_unique<MainWindowViewModel>(*model_, mainWindowServices());
        if (diagnostics_)
            pendingReport_ = diagnostics_->pendingPlayback.observe([this] { mainWindow_->scheduleUpdate(); });
        // The tiles' and the library's still frames come from the application's frame cache, made on the engine.
        VideoFrameImage::install(executor_, clock_, FrameLoader::framesOf(core_.frames(), core_.engineExecutor()));
        windows_ = std::make_unique<DesktopWindows>([this](const std::string& window) { return properties(window); });

        tray_ = std::make_unique<TrayIcon>();
        // A visible tray keeps the application running with no window open: visible true sets
        // quit-on-last-window-closed to false. Connected before setWanted is called below, so that
        // a change it causes is not missed; the next statement sets the value for the state at
        // this moment.
        QObject::connect(tray_.get(), &TrayIcon::visibilityChanged,
                         [](bool visible) { QApplication::setQuitOnLastWindowClosed(!visible); });
        QApplication::setQuitOnLastWindowClosed(!tray_->isVisible());
        tray_->setWanted(ApplicationCommands::showsMenuBarExtra(*core_.defaults()));
        // Settings change on any thread, another process's too; the tray follows on the GUI thread.
        trayWanted_ = core_.defaults()->observe([this](const std::string& key, const auto&) {
            if (key != ApplicationCommands::showMenuBarExtraKey)
                return;
            // The observer only compares the key and posts, because it may run on any thread. The
            // setting is read again on the GUI thread: if it goes off and on before the posts run,
            // both of them read it as on, and the tray ends in the right state.
            asio::post(executor_,
                       [this] { tray_->setWanted(ApplicationCommands::showsMenuBarExtra(*core_.defaults())); });
        });
        // The tray's icon says whether a TV plays from here.
        const auto followItem = [this] { tray_->setHasItem(core_.menuBar().item.get().has_value()); };
        // Covers an item that was there before the observer.
        followItem();
        menuBarItem_ = core_.menuBar().item.observe(followItem);
        showNowPlaying();

        windows_->open("main");
        mainWindow_->attach(windows_->window("main"));
        // From here SIGTERM goes through the main window's quit. The closure needs mainWindow_, so
        // a SIGTERM during the start still has its former effect.
        quitOnTermination([this] { mainWindow_->quit(); });
        // The main window takes the opened files and the tray's "Library…" from now on, this launch's files first.
        AppearHooks hooks;
        // The window's handler is only stored; openedFiles_ gets openFiles instead, which chooses
        // between the front end's function and this handler on each delivery. windowFiles_ is set
        // first, so that it is ready for whatever install delivers.
        hooks.installFileHandler = [this](std::function<void(std::vector<std::filesystem::path>)> handler) {
            windowFiles_ = std::move(handler);
            openedFiles_.install([this](std::vector<std::filesystem::path> files) { openFiles(std::move(files)); });
        };
        hooks.installOpenLibrary = [this](std::function<void()> action) { core_.menuBar().openLibrary = action; };
        hooks.nowPlayingDevice = [this]() -> std::optional<std::string> {
            if (const auto item = model_->nowPlayingSnapshot())
                return item->device;
            return std::nullopt;
        };
        appear(*model_, mainWindow_->state(), mainWindowServices().window, hooks);
        openedFiles_.receive(OpenedFiles::files(arguments_));
        followPresentation();
        followTelevisionSettings();
    }

    // At quit: what waits to be sent goes now.
    void finish() {
        // The process ends without destructors, so this is the last chance to send what is queued.
        // The pointer is null when the analytics step did not run.
        if (usageSignals_)
            usageSignals_->flush();
    }

private:
    // Called from the initializer list, when core_ and the members after it are not yet
    // constructed. Only executor_, clock_ and explanation_ may be used directly here; analytics_
    // is read inside the callback, which runs later and may still find it null.
    AppCore::Configuration coreConfiguration() {
        AppCore::Configuration configuration;
        configuration.main = executor_;
        configuration.clock = &clock_;
        configuration.closedLid.sendSignal = [this](std::string name, std::map<std::string, std::string> parameters) {
            if (analytics_)
                analytics_->send(std::move(name), std::move(parameters));
        };
        configuration.closedLid.prompt = &explanation_;
        // The closed-lid row's button: the commands that install the power helper, which the box can copy.
        configuration.closedLid.showLoginItems = [this] {
            // Runs as a detached coroutine on the GUI executor, so the button's callback returns
            // at once while the box is open. The clipboard has to be used on that thread too.
            asio::co_spawn(executor_,
                           showPowerHelperApproval(alerts_, SystemdPowerHelperService().approvalSentence(),
                                                   [](const std::string& commands) {
                                                       QGuiApplication::clipboard()->setText(qtText(commands));
                                                   }),
                           asio::detached);
        };
        return configuration;
    }

    // Signals sent before analytics_ exists are dropped, not queued.
    void sendSignal(std::string name, std::map<std::string, std::string> parameters) {
        if (analytics_)
            analytics_->send(std::move(name), std::move(parameters));
    }

    void createUpdates() {
        // Without a feed URL this stays null, and Updates is made all the same. With one, a
        // missing public key or build is passed on as empty text.
        std::shared_ptr<UpdateFeed> feed;
        if (const auto url = bundle_.updateFeedURL())
            feed = std::make_shared<HttpUpdateFeed>(
                core_.engineExecutor(),
                HttpUpdateFeed::Settings{
                    *url, bundle_.updatePublicKey().value_or(""), bundle_.build().value_or(""), {}});
        updates_ = std::make_unique<Updates>(
            Updates::Services{executor_, clock_, *core_.defaults(), std::move(feed), alerts_, launcher_, bundle_});
    }

    void createDiagnostics() {
        SentryCrashReporter::Settings settings;
        // Reports are read from CrashCapture's own default folder; a different path here would
        // separate the two.
        settings.recordsFolder = CrashCapture::defaultFolder();
        // Has to exist before Diagnostics, which is given a reference to it.
        crashReporter_ = std::make_unique<SentryCrashReporter>(std::move(settings));
        diagnostics_ = std::make_unique<Diagnostics>(
            Diagnostics::Services{executor_, clock_, *core_.defaults(), *crashReporter_, alerts_, bundle_, {}});
    }

    void createAnalytics() {
        HttpUsageSignals::Settings settings;
        settings.endpoint = bundle_.usageEndpoint().value_or("");
        settings.installationFile = Paths::applicationSupportFolder() / "UsageInstallation";
        // Made in the order of need: analytics_ is given a reference to usageSignals_, and
        // feedback_'s callback dereferences analytics_ without a test, which holds because this
        // same step makes both.
        usageSignals_ = std::make_unique<HttpUsageSignals>(std::move(settings));
        analytics_ = std::make_unique<Analytics>(Analytics::Services{
            executor_, clock_, *core_.defaults(), *usageSignals_, alerts_, core_.pool(), bundle_, uiTest_.isActive()});
        Feedback::Services services{bundle_, alerts_, launcher_};
        services.featureUsed = [this] { analytics_->featureUsed(Analytics::Feature::feedback); };
        // Loads the folders on each call, so the feedback gets those set at that moment and not
        // those of the start.
        services.mediaFolders = [this] {
            std::vector<std::string> folders;
            for (const auto& folder : LibraryFolders::load(*core_.defaults()))
                folders.push_back(folder.string());
            return folders;
        };
        feedback_ = std::make_unique<Feedback>(std::move(services));
    }

    void createModel() {
        // The reports and the model need each other: the model's services carry the plain reports_
        // pointer, while the reports' callback looks model_ up when it runs and gives null until
        // the model is made. diagnostics_ and analytics_ are passed as they are, null if their
        // step did not run.
        reports_ = std::make_unique<ServiceReports>(diagnostics_.get(), analytics_.get(),
                                                    [this] { return model_ ? model_->running.get() : nullptr; });
        auto services = core_.modelServices();
        services.reports = reports_.get();
        model_ = std::make_unique<TelevisionsModel>(uiTest_.storage(TelevisionsModel::Storage::live(core_)), services);
    }

    // Asked by the sceneRequested step and again by prepareScene, which dereferences the answer.
    // prepareScene may therefore run only when this has a value.
    std::optional<UITestScene::Scene> requestedScene() const {
        return UITestScene::scene(uiTest_.requestedSceneValue().value_or(""));
    }

    void prepareScene() {
        const auto engine = core_.engineExecutor();
        // Device lookups run on the engine's executor through runOn, while the scene itself is
        // prepared on the GUI executor.
        UITestScene::Services services{clock_, Paths::homeFolder(), [engine, this](std::string url) {
                                           return runOn(engine, DeviceDescription::lookup(std::move(url), clock_));
                                       }};
        services.audioOutput = [engine, this]() -> std::shared_ptr<remote::ListeningOutput> {
            return remote::EngineListeningOutput::make(std::make_shared<PulseAudioPlayer>(), clock_, engine);
        };
        // Kept in a member before the coroutine starts, since the detached prepare works on it
        // after this function has returned, and followPresentation observes it later.
        scene_ = std::make_unique<UITestScene>(std::move(services));
        asio::co_spawn(
            executor_,
            scene_->prepare(*model_, *requestedScene(), core_.defaults()->stringValue(UITestSupport::televisionKey)),
            asio::detached);
    }

    // The media controls on the session bus, and the tray's panel and menu.
    void showNowPlaying() {
        // The bus and the runtime folder are given as functions, so they are looked up when Mpris
        // asks for them; a throw from runtimeFolder does not happen here.
        mpris_ = std::make_unique<Mpris>([] { return QDBusConnection::sessionBus(); },
                                         Mpris::Services{model_->nowPlaying, executor_, clock_,
                                                         FrameLoader::framesOf(core_.frames(), core_.engineExecutor()),
                                                         [] { return Paths::runtimeFolder(); },
                                                         [this] { windows_->open("main"); }});
        // Built from the inside out: the panel takes a reference to the view model, and the tray
        // takes the panel's menu. The three row actions are, in order, open the main window, open
        // the settings and quit.
        menuBarView_ = std::make_unique<MenuBarViewModel>(core_.menuBar(), clock_);
        menuBarView_->setRowWork({[this] { windows_->open("main"); }, [this] { windows_->open("settings"); },
                                  [this] { mainWindow_->quit(); }});
        trayPanel_ = std::make_unique<TrayPanel>(*menuBarView_);
        tray_->setMenu(trayPanel_->menu());
        QObject::connect(tray_.get(), &TrayIcon::clicked, [this](const QRect& icon) { trayPanel_->open(icon); });
    }

    // Called twice in show(), for the main window and for appear. Both sets of callbacks act on
    // the same members, so it does not matter which of them is used. Those that can meet a member
    // not yet made test it first, such as windows_ in showWindow; others, such as openWindow, rely
    // on show() having made theirs.
    MainWindowViewModel::Services mainWindowServices() {
        MainWindowViewModel::Services services;
        services.window.main = executor_;
        services.window.clock = &clock_;
        services.window.pool = &core_.pool();
        services.window.showWindow = [this] {
            if (windows_)
                windows_->open("main");
        };
        services.window.unsupportedFiles = [this](const std::vector<std::filesystem::path>& files) {
            if (analytics_)
                analytics_->unsupportedFile(files);
        };
        services.window.updateNowPlaying = [this] { model_->updateNowPlaying(); };
        services.defaults = core_.defaults().get();
        services.refresh = [this] {
            // Calling an empty std::function throws, so the hook is tested for being set.
            if (core_.status().refreshTelevisions)
                core_.status().refreshTelevisions();
        };
        services.openWindow = [this](const QString& window) { windows_->open(utf8(window)); };
        services.pendingReport = [this]() -> std::optional<std::string> {
            if (diagnostics_ && diagnostics_->pendingPlayback.get())
                return diagnostics_->pendingPlayback.get()->message;
            return std::nullopt;
        };
        services.sendReport = [this] {
            if (diagnostics_)
                diagnostics_->sendPendingPlaybackReport();
        };
        services.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
        // Hands the quit hook out once: exchange leaves an empty function behind, so a second quit
        // gets nothing to run again.
        services.takeQuitHook = [this] { return std::exchange(core_.status().beforeQuitting, {}); };
        services.endApplication = [] { QApplication::quit(); };
        services.computerLevel = [this] { return systemVolume_->level.get(); };
        services.setComputerLevel = [this](double level) { systemVolume_->setLevel(level); };
        services.soundControls = [this](const std::string& deviceURL, QObject* parent) -> QObject* {
            return new SoundControlsViewModel(*model_, *systemVolume_, executor_, deviceURL, parent);
        };
        services.sleepTimer = [this](const std::string& deviceURL, QObject* parent) -> QObject* {
            return new SleepTimerViewModel(*model_, clock_, deviceURL, parent);
        };
        return services;
    }

    // A tile's "TV Settings…" opens the settings window with that TV's sheet.
    void followTelevisionSettings() {
        televisionSettings_ = mainWindow_->state().settingsTelevision.observe([this] {
            const auto television = mainWindow_->state().settingsTelevision.get();
            // Clearing the value below fires this observer again, and this test ends that second
            // round. The clearing is posted so that the value does not change while its observers
            // are still being told of it.
            if (!television)
                return;
            // Opened first, because properties() makes settings_ along with the settings window;
            // on first use the pointer is null until then.
            windows_->open("settings");
            if (settings_)
                settings_->openTelevisionSettings(qtText(television->controlURL));
            // The sheet lives in the settings window: the main window has no sheet of its own open.
            asio::post(executor_, [this] { mainWindow_->state().settingsTelevision.set(std::nullopt); });
        });
    }

    // A UI test's presentation shows for the first TV, now and whenever the scene changes it.
    void followPresentation() {
        if (!scene_)
            return;
        const auto follow = [this] {
            const auto wanted = scene_->presentation.get();
            std::optional<WindowPresentation> presentation;
            // The scene's enum becomes a WindowPresentation through its number, so both enums must
            // give the same cases the same values. A case inserted into one alone would show the
            // wrong presentation.
            if (wanted)
                presentation = static_cast<WindowPresentation>(static_cast<int>(*wanted));
            if (present(*model_, mainWindow_->state(), presentation))
                windows_->open("library");
        };
        follow();
        presentation_ = scene_->presentation.observe(follow);
    }

    // Maps a window's name to the objects its QML sees. commands_ and mainWindow_ belong to the
    // Shell; the other models are made here with windows_ as their parent. An unknown name gives
    // an empty map.
    QVariantMap properties(const std::string& window) {
        if (window == "about") {
            const auto info = AboutInfo::make(AboutInfo::localizedKeys(BundleInfo::mainFile(), preferredLanguages()),
                                              bundle_, AboutInfo::noticesIn(resourceBundle().path() / "Resources"));
            // Made with the window, which is made once and kept: both go with the windows.
            auto* about = new AboutViewModel(info, resourceBundle().icon(), windows_.get());
            return {{QStringLiteral("about"), QVariant::fromValue<QObject*>(about)}};
        }
        if (window == "main")
            return {{QStringLiteral("commands"), QVariant::fromValue<QObject*>(commands_.get())},
                    {QStringLiteral("main"), QVariant::fromValue<QObject*>(mainWindow_.get())}};
        if (window == "settings") {
            // A QPointer turns null by itself when its object is deleted, so a settings model that
            // went with its parent is made anew, and a living one is reused. updates_,
            // diagnostics_ and analytics_ go in as plain pointers and can be null.
            if (!settings_)
                settings_ =
                    makeSettingsViewModel({.core = core_,
                                           .main = executor_,
                                           .clock = clock_,
                                           .model = *model_,
                                           .engine = windows_->engine(),
                                           .parent = windows_.get(),
                                           .updates = updates_.get(),
                                           .diagnostics = diagnostics_.get(),
                                           .analytics = analytics_.get(),
                                           .signal =
                                               [this](std::string name, std::map<std::string, std::string> parameters) {
                                                   sendSignal(std::move(name), std::move(parameters));
                                               },
                                           .addToClaudeDesktop = frontEnds_.addToClaudeDesktop,
                                           .addToChatGPT = frontEnds_.addToChatGPT},
                                          settingsFollows_);
            return {{QStringLiteral("settings"), QVariant::fromValue<QObject*>(settings_.data())}};
        }
        if (window == "library") {
            // Made with the window, which is made once and kept.
            auto* library = new LibraryWindowModel(*model_, executor_, core_.pool(), windows_.get());
            return {{QStringLiteral("library"), QVariant::fromValue<QObject*>(library)}};
        }
        return {};
    }

    // Another launch: the main window comes forward, then its files open.
    void handOver(std::vector<std::filesystem::path> files) {
        applicationLog().notice("Another launch handed over {} files", files.size());
        // The claim is made during the start, so another launch can call before show() has made
        // the windows. Then only the files are passed on, and show() opens the main window anyway.
        if (windows_)
            windows_->open("main");
        openedFiles_.receive(std::move(files));
    }

    void openFiles(std::vector<std::filesystem::path> files) {
        applicationLog().notice("Opening {} files", files.size());
        // The front end's function, when given, takes the files in place of the window's handler.
        // model_ exists by then, since openedFiles_ is given this function in show(), after the
        // start.
        if (frontEnds_.openFiles)
            frontEnds_.openFiles(*model_, std::move(files));
        else if (windowFiles_)
            windowFiles_(std::move(files));
    }

    std::vector<std::string> arguments_;
    DesktopApplication::FrontEnds frontEnds_;
    BundleInfo bundle_;
    Clock& clock_ = SystemClock::shared();
    QtMainContext context_;
    asio::any_io_executor executor_;
    QtServiceAlerts alerts_;
    QtExplanationPrompt explanation_;
    AppCore core_;
    UITestSupport uiTest_;
    XdgDesktopLauncher launcher_;
    SingleInstance instance_;
    OpenedFiles openedFiles_;
    // The pointers from here on start out null and are filled by start() and show(); a null one
    // means that its step has not run.
    std::unique_ptr<Updates> updates_;
    std::unique_ptr<SentryCrashReporter> crashReporter_;
    std::unique_ptr<Diagnostics> diagnostics_;
    std::unique_ptr<HttpUsageSignals> usageSignals_;
    std::unique_ptr<Analytics> analytics_;
    std::unique_ptr<Feedback> feedback_;
    std::unique_ptr<ServiceReports> reports_;
    // The chooser outlives the intents, whose unanswered calls wait on it.
    std::unique_ptr<QQmlApplicationEngine> chooserEngine_;
    std::unique_ptr<VideoChooser> chooser_;
    std::unique_ptr<IntentsBusObject> intents_;
    std::unique_ptr<TelevisionsModel> model_;
    std::unique_ptr<TileRefreshLoops> televisionSamples_;
    std::unique_ptr<UITestScene> scene_;
    std::unique_ptr<ShellCommands> commands_;
    std::unique_ptr<SystemVolume> systemVolume_;
    std::unique_ptr<MainWindowViewModel> mainWindow_;
    std::function<void(std::vector<std::filesystem::path>)> windowFiles_;
    std::unique_ptr<DesktopWindows> windows_;
    std::unique_ptr<TrayIcon> tray_;
    std::unique_ptr<Mpris> mpris_;
    std::unique_ptr<MenuBarViewModel> menuBarView_;
    std::unique_ptr<TrayPanel> trayPanel_;
    Subscription canCheck_;
    Subscription menuBarItem_;
    Subscription pendingReport_;
    Subscription presentation_;
    Subscription televisionSettings_;
    // A scoped_connection disconnects when it is destroyed, so the settings are followed only
    // while this member lives.
    boost::signals2::scoped_connection trayWanted_;
    QPointer<SettingsViewModel> settings_;
    SettingsWindowFollows settingsFollows_;
};

// The process ends here, without destructors: the engine, the pool and the reporters' threads may still be at work.
[[noreturn]] void end(int status) {
    // _exit flushes no stdio buffers and runs no atexit handlers, so buffered output and log lines
    // are pushed out by hand first.
    std::fflush(nullptr);
    logging::flush();
    ::_exit(status);
}

}  // namespace

// Qt ends a process whose display it cannot reach: without a platform chosen, only one that shows a window now.
bool DesktopApplication::chooseDisplay() {
    // A platform that is already named is taken as it is, without a look at the display. A
    // variable that is set but empty counts as not chosen.
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (chosen != nullptr && *chosen != '\0')
        return true;
    // The value is copied into a string, because the pointer from getenv may go stale when the
    // environment changes, as it does below.
    const auto platforms = QtConfirmationAlert::platforms([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
    // With no platform the caller can print its message before Qt would end the process. Otherwise
    // the answer replaces even an empty variable, and it has to be there before QApplication is
    // constructed, which reads it.
    if (!platforms)
        return false;
    ::setenv("QT_QPA_PLATFORM", platforms->c_str(), 1);
    return true;
}

// Has to run before any QML is loaded: Qt Quick Controls settles its style when the first controls
// are imported, and a later setStyle has no effect.
void DesktopApplication::applyLook() {
    QApplication::setApplicationName(QStringLiteral("Vistagon"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vistagon"));
    // Wayland compositors match a window to its desktop entry by this name, so it must equal the
    // entry's file name without ".desktop".
    QApplication::setDesktopFileName(QStringLiteral("app.norvedal.vistagon"));
    // The same controls and icons on every desktop: the Basic style under our own palettes, and Adwaita's icons where
    // the desktop's theme lacks a name of the icon table.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

int DesktopApplication::run(int argc, char** argv, FrontEnds frontEnds) {
    // Nothing has been started at this point, so a plain return is enough and end is not needed.
    if (!chooseDisplay()) {
        std::fputs("Vistagon needs a display: neither a Wayland compositor nor an X display can be reached.\n", stderr);
        return 1;
    }
    QApplication application(argc, argv);
    applyLook();

    // QApplication has already taken its own options out of argc and argv. For "vistagon -platform
    // xcb film.mkv" argc falls from 4 to 2, and arguments holds only "film.mkv".
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Never destroyed: see `end`.
    auto* shell = new Shell(std::move(arguments), std::move(frontEnds));
    // Status 0, because yielding to the running application is a normal outcome: the files went
    // with the claim. show() is skipped, so this launch opens no window and no tray icon.
    if (shell->start() == ApplicationStartup::Outcome::anotherInstance)
        end(0);
    shell->show();
    const int status = QApplication::exec();
    shell->finish();
    end(status);
}

}  // namespace vistagon
