// vistagon-dev library FOLDER… [--query Q] [--scope S] [--unwatched] --show list|browser|picker FILE
// [--screenshot FILE]: the library window's list, a TV's library browser sheet, or the track picker for a file, over
// the television model of `vistagon-dev model` with the folders' library. The picker prints each choice applied.
#include "tools/vistagon-dev-views/Views.h"

#include <cstdio>
#include <memory>
#include <string>
#include <variant>

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QVariant>

#include "Platform/JsonCoding.h"
#include "Vistagon/Core/Library/LibraryScope.h"
#include "Vistagon/Core/Library/LibraryWindowState.h"
#include "Vistagon/Core/Library/TrackPickerState.h"
#include "Vistagon/Desktop/DesktopWindows.h"
#include "Vistagon/Desktop/LibraryBrowserViewModel.h"
#include "Vistagon/Desktop/LibraryListModel.h"
#include "Vistagon/Desktop/LibraryWindowModel.h"
#include "Vistagon/Desktop/QtText.h"
#include "Vistagon/Desktop/TrackPickerViewModel.h"
#include "VistagonServer/Media/TrackChoices.h"
#include "VistagonServer/Server/TrackServing.h"
#include "tools/vistagon-dev-views/ViewsSupport.h"

namespace vistagon::dev::views {

namespace {

constexpr const char* libraryUsage =
    "Usage: vistagon-dev library FOLDER… [--query Q] [--scope all|continueWatching|streams|folder:PATH] "
    "[--unwatched] --show list|browser|picker VIDEO [--screenshot FILE]\n";

// Where the module's QML files lie in the resources. QML given as text gets a made-up file name
// under the same prefix, so that it finds types such as `TrackPicker` beside it.
const QString module = QStringLiteral("qrc:/qt/qml/Vistagon/Desktop/");

// The browser's and the picker's hosts: a QML file of the module, or QML text, made with `properties`.
QQuickWindow* makeWindow(QQmlEngine& engine, const QString& source, const QVariantMap& properties, bool text) {
    QQmlComponent component(&engine);
    if (text)
        component.setData(source.toUtf8(), QUrl(module + QStringLiteral("DevViewsHost.qml")));
    else
        component.loadUrl(QUrl(module + source));
    // The properties go in while the object is being made, which `required property` demands;
    // setting them afterwards would fail. Null when the QML has errors or its root is not a
    // window.
    auto* window =
        component.isReady() ? qobject_cast<QQuickWindow*>(component.createWithInitialProperties(properties)) : nullptr;
    if (window == nullptr)
        std::fprintf(stderr, "%s\n", utf8(component.errorString()).c_str());
    return window;
}

// The track picker of `file` from what the media server would offer and the stored choice; each choice applied is
// printed as one JSON line.
QQuickWindow* showPicker(QQmlEngine& engine, HeadlessShell& shell, const std::filesystem::path& file) {
    auto choices = shell.model().storage.choices;
    // Never destroyed: see `end`.
    auto* serving = new TrackServing(*choices);
    auto tracks = serving->tracks(file);
    // The stored choice is looked up against the tracks just found, and before they are moved into
    // the picker's state below.
    auto selection = choices->selection(file, tracks);
    auto* picker = new TrackPickerViewModel(
        TrackPickerState(file, std::move(tracks), std::move(selection), AudioPlan::original(), VideoPlan::original(),
                         false),
        [](const TrackChoice& choice, TrackScope scope) {
            JsonCoding::Json line{{"applied", std::string(rawValue(scope))}};
            line["audioChosen"] = choice.audio.has_value();
            line["subtitlesOff"] = std::holds_alternative<TrackChoice::Off>(choice.subtitles);
            // JSON null when the choice sets no delay, which keeps it distinct from a delay of 0.
            line["delay"] = choice.subtitleDelay ? JsonCoding::Json(*choice.subtitleDelay) : JsonCoding::Json();
            std::printf("%s\n", JsonCoding::encode(line).c_str());
            // The window stays open after a choice, so without the flush a reader on a pipe would
            // not see the line yet.
            std::fflush(stdout);
        });
    // The height follows the panel's content, so a file with more tracks gives a taller window at
    // the fixed width of 380.
    return makeWindow(engine,
                      QStringLiteral("import QtQuick\n"
                                     "Window {\n"
                                     "    id: root\n"
                                     "    required property QtObject picker\n"
                                     "    title: \"Tracks\"\n"
                                     "    color: \"#2b2b2b\"\n"
                                     "    width: 380; height: panel.implicitHeight\n"
                                     "    TrackPicker { id: panel; picker: root.picker }\n"
                                     "}\n"),
                      {{QStringLiteral("picker"), QVariant::fromValue<QObject*>(picker)}}, true);
}

}  // namespace

// Checks the arguments, opens the display, starts loading the folders and shows one of three
// views. Returns 64 for wrong arguments and 1 without a display; past that it counts on
// `showUntilDone` not coming back, as no branch after it returns a value.
int library(const std::vector<std::string>& arguments) {
    auto parsed = parseArguments(arguments, {"--query", "--scope", "--show", "--screenshot"}, {"--unwatched"});
    // All of the library when --scope is not given; text that `parse` does not know leaves this
    // empty and leads to the usage line.
    std::optional<LibraryScope> scope = LibraryScope::all();
    if (parsed && parsed->named.contains("--scope"))
        scope = LibraryScope::parse(parsed->named.at("--scope"));
    const auto shown = parsed && parsed->named.contains("--show") ? parsed->named.at("--show") : "";
    std::optional<std::filesystem::path> video;
    // The last positional argument is the video and is taken off the list, or it would be loaded
    // as a library folder: "/films --show picker /films/a.mkv" leaves the folder /films and the
    // video /films/a.mkv.
    if (shown == "picker" && !parsed->positional.empty()) {
        video = std::filesystem::absolute(parsed->positional.back());
        parsed->positional.pop_back();
    }
    const bool known = shown == "list" || shown == "browser" || (shown == "picker" && video);
    // `parsed` is tested first because the last condition reads it. A picker may go without
    // folders, as it works on its file alone.
    if (!parsed || !scope || !known || (shown != "picker" && parsed->positional.empty())) {
        std::fputs(libraryUsage, stderr);
        return 64;
    }
    // Follows the argument checks, so wrong arguments give 64 even where there is no display, and
    // precedes the windows and their models.
    if (!openDisplay("library"))
        return 1;
    const std::optional<std::filesystem::path> screenshot = parsed->value("--screenshot");
    const auto search = parsed->named.contains("--query") ? qtText(parsed->named.at("--query")) : QString();
    const bool unwatched = parsed->flags.contains("--unwatched");

    // Never destroyed: see `end`.
    auto* shell = new HeadlessShell("127.0.0.1", TelevisionsModel::applicationPort);
    std::vector<std::filesystem::path> folders(parsed->positional.begin(), parsed->positional.end());
    shell->loadLibrary(std::move(folders));
    // Handed to `showUntilDone` with each view, so that a screenshot can wait for the library's
    // entries. It captures the pointer by value, as the shell outlives it.
    const auto ready = [shell] { return shell->libraryLoaded(); };
    if (shown == "list") {
        auto* library = new LibraryWindowModel(shell->model(), shell->executor(), shell->core().pool());
        // Scope, search and filter are set before the window opens, so it never shows the
        // unfiltered list first.
        library->state().setScope(*scope);
        library->setSearch(search);
        library->setUnwatchedOnly(unwatched);
        // Called with a window's name to get its QML properties; "library" is the one name that
        // has any here.
        auto* windows = new DesktopWindows([library](const std::string& window) {
            if (window == "library")
                return QVariantMap{{QStringLiteral("library"), QVariant::fromValue<QObject*>(library)}};
            return QVariantMap();
        });
        windows->open("library");
        showUntilDone(windows->window("library"), screenshot, ready);
    }
    // Serves the browser and the picker; the list has left the function's path by now, its windows
    // being made by `DesktopWindows`.
    auto* engine = new QQmlApplicationEngine();
    if (shown == "browser") {
        // The browser belongs to a TV, so it gets a made-up one; no device has to be on the
        // network.
        auto* browser = new LibraryBrowserViewModel(shell->model(), madeUpTelevision("Living Room TV"),
                                                    "Living Room TV", shell->executor(), &shell->core().pool());
        browser->listModel().setScope(*scope);
        browser->listModel().setSearch(search);
        browser->listModel().setUnwatchedOnly(unwatched);
        showUntilDone(makeWindow(*engine, QStringLiteral("LibraryBrowserSheet.qml"),
                                 {{QStringLiteral("browser"), QVariant::fromValue<QObject*>(browser)}}, false),
                      screenshot, ready);
    }
    // The picker is what remains, and `known` has made sure that `video` is set. Scope, search and
    // the unwatched filter have no effect on it.
    showUntilDone(showPicker(*engine, *shell, *video), screenshot, ready);
}

}  // namespace vistagon::dev::views
