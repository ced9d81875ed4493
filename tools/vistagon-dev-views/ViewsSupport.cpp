/*
 * Gives the view subcommands their common steps: reading arguments, opening the display, building
 * a core with a television model over it, and showing or grabbing a window. The usual order is
 * `parseArguments`, `openDisplay`, a `HeadlessShell`, then `showUntilDone` or `end`. Waits run
 * Qt's events on the calling thread instead of sleeping, because the model's work is queued on
 * that same thread and would otherwise stand still. `end` skips destructors, so it has to write
 * out buffered output itself.
 */
#include "tools/vistagon-dev-views/ViewsSupport.h"

#include <cstdio>
#include <utility>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickWindow>

#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/LogStandardError.h"
#include "Vistagon/Desktop/DesktopApplication.h"
#include "Vistagon/Desktop/QtText.h"
#include "VistagonServer/Library/RecentStreams.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Playback/PlaybackResumeStore.h"
#include "VistagonServer/Television/TelevisionSessions.h"
#include "tools/vistagon-dev/HeadlessModel.h"

namespace vistagon::dev::views {

bool openDisplay(const std::string& subcommand) {
    // Asked before the application object is made, because Qt aborts the process when
    // `QApplication` finds no display.
    if (!DesktopApplication::chooseDisplay()) {
        std::fprintf(stderr,
                     "vistagon-dev %s needs a display: neither a Wayland compositor nor an X display can be reached.\n",
                     subcommand.c_str());
        return false;
    }
    // `QApplication` keeps references to the count and the array for as long as it lives, so they
    // are static; plain locals would be gone once this function returns.
    static int argc = 1;
    static char name[] = "vistagon-dev-views";
    static char* argv[] = {name, nullptr};
    // Never destroyed: see `end`.
    new QApplication(argc, argv);
    DesktopApplication::applyLook();
    return true;
}

void end(int status) {
    // `_exit` does not flush the C streams, so lines still buffered for a pipe or file would be
    // lost without this.
    std::fflush(nullptr);
    logging::flush();
    ::_exit(status);
}

// The condition is tested before the clock, so one that already holds gives true at once, without
// running an event and even with 0 seconds.
bool processUntil(const std::function<bool()>& condition, int seconds) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        // The 20 milliseconds limit one pass, so the condition and the clock are looked at again
        // even while events keep coming. A single slow handler is not cut short and can overrun
        // `seconds`.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool saveGrab(QQuickWindow& window, const std::filesystem::path& file, int seconds) {
    int frames = 0;
    const auto counting = QObject::connect(&window, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
    // A window whose content has settled draws no frame by itself; without this request the count
    // could stay at 0 until the time runs out.
    window.update();
    // A frame drawn after the content settled: the first one may show an empty scene.
    const bool drawn = processUntil([&] { return window.isExposed() && frames > 0; }, seconds);
    // Waits for one more frame than were counted so far: with 3 drawn, for the fourth. The result
    // is not used, so a window that draws no further frame within 2 seconds is grabbed as it
    // stands.
    const int before = frames;
    window.update();
    processUntil([&] { return frames > before; }, 2);
    // The connection writes to a local variable, so it must be gone before any of the returns
    // below.
    QObject::disconnect(counting);
    if (!drawn) {
        std::fprintf(stderr, "The window did not draw within %d seconds.\n", seconds);
        return false;
    }
    const auto image = window.grabWindow();
    // The format is given outright, so the file is a PNG whatever its name ends in.
    if (image.isNull() || !image.save(QString::fromStdString(file.string()), "PNG")) {
        std::fprintf(stderr, "The screenshot could not be written to %s.\n", file.string().c_str());
        return false;
    }
    return true;
}

void showUntilDone(QQuickWindow* window, const std::optional<std::filesystem::path>& screenshot,
                   std::function<bool()> ready) {
    if (window == nullptr) {
        std::fputs("The window could not be made.\n", stderr);
        end(1);
    }
    window->show();
    window->requestActivate();
    // Here `ready` is not consulted, and the event loop's result becomes the exit status.
    if (!screenshot)
        end(QApplication::exec());
    // This minute is for `ready` alone; `saveGrab` then counts its own limit from the start.
    if (!processUntil(ready, 60)) {
        std::fputs("The window was not ready within a minute.\n", stderr);
        end(1);
    }
    end(saveGrab(*window, *screenshot) ? 0 : 1);
}

namespace {

// Built as a whole because the core takes it in its constructor. `main` is set before `configure`
// runs, so the callback sees it in place.
AppCore::Configuration configuration(boost::asio::any_io_executor main,
                                     const std::function<void(AppCore::Configuration&)>& configure = {}) {
    AppCore::Configuration made;
    made.main = std::move(main);
    if (configure)
        configure(made);
    return made;
}

}  // namespace

// Members are made in the order the class declares them: the context, the executor on it, then the
// core on the executor. Changing that order would use one before it exists. The model comes last,
// in the body, because the services it is given are changed first.
HeadlessShell::HeadlessShell(const std::string& address, int port,
                             const std::function<void(AppCore::Configuration&)>& configure)
    : executor_(QtMainExecutor(context_)), core_(configuration(executor_, configure)) {
    auto services = core_.modelServices();
    // TVs are searched from the given address, whatever this computer's other addresses are.
    services.localAddress = [address](const std::vector<std::string>&) -> std::optional<std::string> {
        return address;
    };
    model_ = std::make_unique<TelevisionsModel>(headlessStorage(core_, address, port), services);
}

HeadlessShell::HeadlessShell(const std::filesystem::path& folder)
    : executor_(QtMainExecutor(context_)), core_(configuration(executor_)) {
    TelevisionsModel::Storage storage;
    auto& clock = SystemClock::shared();
    // This and the four files below lie under `folder`, so the caller clears them away by deleting
    // it.
    storage.history = std::make_shared<PlaybackResumeStore>(folder / "PlaybackHistory", clock);
    storage.sessions = std::make_shared<TelevisionSessions>(folder / "TelevisionSessions.json");
    storage.streams = std::make_shared<RecentStreams>(folder / "RecentStreams.json");
    storage.choices = std::make_shared<TrackChoices>(folder / "TrackChoices.json");
    storage.preferences = std::make_shared<Defaults>(folder / "defaults.json");
    storage.findsCastDevices = false;
    storage.searchesTelevisions = false;
    auto services = core_.modelServices();
    services.outlets = nullptr;
    services.phoneRemote = nullptr;
    model_ = std::make_unique<TelevisionsModel>(std::move(storage), services);
}

void HeadlessShell::loadLibrary(std::vector<std::filesystem::path> folders) {
    // The `dev::` is needed, as the member of the same name would hide the function. The work
    // refers to the core and the model, so the shell must outlive it.
    boost::asio::co_spawn(executor_, dev::loadLibrary(core_, *model_, std::move(folders)),
                          [loaded = libraryLoaded_](std::exception_ptr failure) {
                              // A failure is printed and then counts as loaded too, so that a wait
                              // on `libraryLoaded` ends instead of running into its time limit.
                              if (failure) {
                                  try {
                                      std::rethrow_exception(failure);
                                  } catch (const std::exception& error) {
                                      std::fprintf(stderr, "The library could not be read: %s\n", error.what());
                                  }
                              }
                              *loaded = true;
                          });
}

// Only the name varies. Two TVs made here share a control URL and a UDN, so whatever is filed by
// either cannot tell them apart.
Television madeUpTelevision(const std::string& name) {
    Television made;
    made.deviceName = name;
    made.model = "Simulated TV";
    made.controlURL = "http://127.0.0.1:9/tv/control";
    made.service = std::string(Television::avTransportService);
    made.udn = "uuid:vistagon-dev-views";
    return made;
}

std::optional<std::string> Arguments::value(const std::string& name) const {
    const auto found = named.find(name);
    return found != named.end() ? std::optional(found->second) : std::nullopt;
}

std::optional<Arguments> parseArguments(const std::vector<std::string>& arguments,
                                        const std::set<std::string>& withValue, const std::set<std::string>& flags) {
    Arguments parsed;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& argument = arguments[index];
        if (withValue.contains(argument)) {
            if (index + 1 >= arguments.size())
                return std::nullopt;
            // Takes the next argument whatever it looks like and steps over it: `--screenshot
            // --show` stores "--show" as the file and sets no flag. When an option is repeated,
            // the last value stays.
            parsed.named[argument] = arguments[++index];
        } else if (flags.contains(argument)) {
            parsed.flags.insert(argument);
        } else if (argument.starts_with("--")) {
            // Only two dashes mark an option, so "-x" counts as positional, while "--" alone is
            // refused.
            return std::nullopt;
        } else {
            parsed.positional.push_back(argument);
        }
    }
    return parsed;
}

}  // namespace vistagon::dev::views
