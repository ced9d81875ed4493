// vistagon-dev settings [PAGE] [--tv DESCRIPTION-URL] --show [--screenshot FILE]: the settings window on a page (the
// stored one by default), or a TV's settings sheet, over this computer's settings, phone remote and closed-lid
// controller; as `vistagon-dev settings` does, each write, usage signal and change of the closed-lid controller is
// printed as one JSON line.
#include "tools/vistagon-dev-views/Views.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>

#include <QQuickWindow>
#include <QVariant>

#include "Platform/AsyncExecutor.h"
#include "Platform/Clock.h"
#include "Platform/JsonCoding.h"
#include "Vistagon/Core/Settings/SettingsWindow.h"
#include "Vistagon/Desktop/DesktopWindows.h"
#include "Vistagon/Desktop/QtText.h"
#include "Vistagon/Desktop/SettingsViewModel.h"
#include "Vistagon/Desktop/SettingsWindowModels.h"
#include "VistagonServer/Television/DeviceDescription.h"
#include "tools/vistagon-dev-views/ViewsSupport.h"
#include "tools/vistagon-dev/SettingsPrinter.h"

namespace vistagon::dev::views {

namespace {

// Puts the settings window, or one TV's settings sheet over it, on screen and ends the process
// from there. Arguments are checked before the display is opened, so a usage mistake gives 64
// without needing one. The printer first adds to the core's configuration, then follows the core,
// and last hands its signal to the view model. The windows' callback and the view model each need
// the other, so they meet through a cell that is filled once both exist. Past the view model the
// function leaves through `end` or `showUntilDone`, neither of which returns.
constexpr const char* settingsUsage =
    "Usage: vistagon-dev settings [general|remote|assistants|privacy] [--tv DESCRIPTION-URL] --show [--screenshot "
    "FILE]\n";

// Compares the name with each page's own raw value, so the match is exact; an empty or unknown
// name gives none.
std::optional<SettingsPage> page(const std::string& name) {
    for (const auto page :
         {SettingsPage::general, SettingsPage::remote, SettingsPage::assistants, SettingsPage::privacy})
        if (rawValue(page) == name)
            return page;
    return std::nullopt;
}

}  // namespace

int settings(const std::vector<std::string>& arguments) {
    const auto parsed = parseArguments(arguments, {"--tv", "--screenshot"}, {"--show"});
    std::optional<SettingsPage> shownPage;
    if (parsed && parsed->positional.size() == 1)
        shownPage = page(parsed->positional.front());
    // An unknown name leaves `shownPage` as empty as no name does, and the count tells them apart:
    // `settings remotes` prints the usage, while `settings` alone keeps the stored page.
    if (!parsed || parsed->positional.size() > 1 || (parsed->positional.size() == 1 && !shownPage)) {
        std::fputs(settingsUsage, stderr);
        return 64;
    }
    if (!openDisplay("settings"))
        return 1;
    const std::optional<std::filesystem::path> screenshot = parsed->value("--screenshot");

    // Never destroyed: see `end`.
    auto* printer = new SettingsPrinter([](const JsonCoding::Json& line) {
        std::printf("%s\n", JsonCoding::encode(line).c_str());
        // Output to a pipe is buffered in blocks, so without the flush a reader would not see a
        // line while the window is still open.
        std::fflush(stdout);
    });
    auto* shell =
        new HeadlessShell("127.0.0.1", TelevisionsModel::applicationPort,
                          [printer](AppCore::Configuration& configuration) { printer->configure(configuration); });
    // As `vistagon-dev settings` does: the closed-lid controller runs, and every write and change is printed.
    shell->core().startClosedLid();
    printer->follow(shell->core());
    auto* follows = new SettingsWindowFollows();
    // Stays null until the view model reports a sheet's window; the check near the end relies on
    // that.
    auto** sheet = new QQuickWindow*(nullptr);
    // The settings' view model is made after its windows' engine and before its window.
    auto** made = new SettingsViewModel*(nullptr);
    auto* windows = new DesktopWindows([made](const std::string& window) {
        if (window == "settings" && *made != nullptr)
            return QVariantMap{{QStringLiteral("settings"), QVariant::fromValue<QObject*>(*made)}};
        return QVariantMap();
    });
    auto* settings = makeSettingsViewModel({.core = shell->core(),
                                            .main = shell->executor(),
                                            .clock = SystemClock::shared(),
                                            .model = shell->model(),
                                            .engine = windows->engine(),
                                            .parent = windows,
                                            .signal = printer->signal(),
                                            .addToClaudeDesktop = SettingsPrinter::addToClaudeDesktop,
                                            .addToChatGPT = SettingsPrinter::addToChatGPT,
                                            .sheetShown = [sheet](QQuickWindow* window) { *sheet = window; }},
                                           *follows);
    *made = settings;
    // `selectPage` takes a position among the tabs, not a page, so the tab is found by its "page"
    // entry. This comes before `open`, so that the window starts on the chosen page.
    if (shownPage) {
        const auto tabs = settings->tabs();
        for (int index = 0; index < tabs.size(); ++index)
            if (tabs[index].toMap().value(QStringLiteral("page")).toString() == qtText(rawValue(*shownPage)))
                settings->selectPage(index);
    }
    windows->open("settings");
    auto* window = windows->window("settings");
    // Does not return, so everything below runs only with --tv and the `at("--tv")` further down
    // finds its value.
    if (!parsed->named.contains("--tv"))
        showUntilDone(window, screenshot);

    // The TV as a search would list it, then its sheet over the settings window.
    auto& model = shell->model();
    bool looked = false;
    // The address and the shell are parameters rather than captures: the coroutine keeps its
    // parameters until it ends, while the lambda itself is gone after this statement.
    boost::asio::co_spawn(
        shell->executor(),
        [](std::string url, HeadlessShell& shell) -> boost::asio::awaitable<void> {
            auto television = co_await runOn(shell.core().engineExecutor(), DeviceDescription::lookup(url));
            shell.model().televisions.set({std::move(television)});
        }(parsed->named.at("--tv"), *shell),
        [&looked](std::exception_ptr failure) {
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "The TV's description could not be read: %s\n", error.what());
                }
                end(1);
            }
            // Reached only on success, as `end` does not return; the list then holds the one TV
            // that `front` reads below.
            looked = true;
        });
    // Qt's event loop is not running yet, so this wait is also what lets the lookup's work on Qt's
    // thread go ahead.
    if (!processUntil([&looked] { return looked; }, 30)) {
        std::fputs("The TV's description did not come within 30 seconds.\n", stderr);
        end(1);
    }
    // Two things can fail: the call may refuse the TV, or no sheet window may have been reported
    // through `sheetShown`.
    if (!settings->openTelevisionSettings(qtText(model.televisions->front().controlURL)) || *sheet == nullptr) {
        std::fputs("The TV's settings could not be shown.\n", stderr);
        end(1);
    }
    showUntilDone(*sheet, screenshot);
}

}  // namespace vistagon::dev::views
