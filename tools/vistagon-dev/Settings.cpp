// vistagon-dev settings [PAGE] [--tv DESCRIPTION-URL]: a page of the settings window, or a TV's settings sheet,
// over this computer's real settings and power helper, without a window. Commands on standard input change it;
// every write, usage signal, decision and state of the closed-lid controller is printed as one JSON line.
#include "tools/vistagon-dev/Servers.h"
#include "tools/vistagon-dev/SettingsPrinter.h"
#include "tools/vistagon-dev/Subcommands.h"

#include <algorithm>
#include <chrono>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/signals2/connection.hpp>

#include "Platform/BundleInfo.h"
#include "Platform/Defaults.h"
#include "Platform/JsonCoding.h"
#include "Platform/LocaleFormat.h"
#include "Platform/MainLoop.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "Vistagon/ClosedLid/ClosedLid.h"
#include "Vistagon/Core/AppCore.h"
#include "Vistagon/Core/Settings/AIAssistantsSettings.h"
#include "Vistagon/Core/Settings/GeneralSettings.h"
#include "Vistagon/Core/Settings/PrivacySettings.h"
#include "Vistagon/Core/Settings/RemoteSettings.h"
#include "Vistagon/Core/Settings/TelevisionSettingsSheet.h"
#include "VistagonServer/Remote/RemoteDevices.h"
#include "VistagonServer/Television/DeviceDescription.h"
#include "VistagonServer/Television/TelevisionNames.h"

namespace vistagon::dev {

namespace {

using Json = nlohmann::json;

// Shown both in the usage message and in the reply to an unknown command, so it has to change
// together with perform and performSwitch.
constexpr const char* settingsCommands =
    "general: address TEXT, return, menu-bar on|off, next-episode on|off, closed-lid on|off, approval, "
    "updates on|off; privacy: crash ask|always|never, statistics on|off; assistants: claude, chatgpt; "
    "sheet: name TEXT, uhd on|off, dts on|off, done, forget; any page: wait SECONDS";

// Without a page the session opens the one stored as selected; without a television it shows a
// page rather than a sheet.
struct SettingsOptions {
    std::optional<SettingsPage> page;
    std::optional<std::string> television;
};

// Takes at most one page name, and the last --tv if there are several. Anything else gives
// nullopt, and so the usage message.
std::optional<SettingsOptions> parseSettingsOptions(const std::vector<std::string>& arguments) {
    SettingsOptions options;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& argument = arguments[index];
        if (argument == "--tv" && index + 1 < arguments.size()) {
            options.television = arguments[++index];
        } else if (const auto page = settingsPageFromRaw(argument); page && !options.page) {
            // A second page name does not reach this branch, because the condition also asks that
            // no page is set yet; "general privacy" is therefore refused.
            options.page = page;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// The "red" key is present only for an error, so a reader tests for the key and not for false.
Json rowJson(const SettingsRow& row) {
    Json json{{"title", row.title}, {"detail", row.detail}};
    if (row.detailIsError)
        json["red"] = true;
    return json;
}

// Without a failure the key is left out instead of being null, as with the other optional values
// printed here.
Json switchJson(const SettingsSwitch& toggle) {
    Json json{{"on", toggle.on}};
    if (toggle.failure)
        json["failure"] = *toggle.failure;
    return json;
}

// The switch has no default, so a compiler can warn when a new row is not named here. The empty
// string after it serves only values outside the enumeration.
std::string_view rowName(GeneralRow row) {
    switch (row) {
    case GeneralRow::address: return "address";
    case GeneralRow::menuBarIcon: return "menuBarIcon";
    case GeneralRow::playNextEpisode: return "playNextEpisode";
    case GeneralRow::closedLid: return "closedLid";
    case GeneralRow::automaticUpdates: return "automaticUpdates";
    }
    return "";
}

// Rows keep the order of the state, and each entry carries its own name because the texts alone do
// not identify it. Every row listed must have an entry in the state's texts.
Json generalJson(const GeneralSettingsState& state) {
    Json rows = Json::array();
    for (const auto row : state.rows) {
        auto entry = rowJson(state.texts.at(row));
        entry["row"] = rowName(row);
        rows.push_back(std::move(entry));
    }
    Json json{{"rows", rows},
              {"address",
               {{"text", state.address.text},
                {"prompt", state.address.prompt},
                {"enabled", state.address.enabled},
                {"tooltip", state.address.tooltip}}},
              {"menuBarIcon", switchJson(state.menuBarIcon)},
              {"playNextEpisode", switchJson(state.playNextEpisode)},
              {"automaticUpdates", switchJson(state.updates.toggle)},
              {"checkNow", state.updates.checkNowEnabled}};
    if (state.address.failure)
        json["address"]["failure"] = *state.address.failure;
    // The key is missing when the state has no closed-lid part, which tells that case apart from a
    // switch that is off.
    if (state.closedLid)
        json["closedLid"] = {{"switch", switchJson(state.closedLid->toggle)},
                             {"approvalButton", state.closedLid->approvalButtonTitle}};
    return json;
}

// Each section appears only when the state has it. Starting from an empty object keeps the result
// an object when neither is there.
Json privacyJson(const PrivacySettingsState& state) {
    Json json = Json::object();
    if (state.crashReports) {
        // The row has to be assigned first: it replaces the whole value, and would discard
        // "selected" and "failure" if it came after them.
        json["crashReports"] = rowJson(state.crashReports->row);
        json["crashReports"]["selected"] = Diagnostics::rawValue(state.crashReports->selected);
        if (state.crashReports->failure)
            json["crashReports"]["failure"] = *state.crashReports->failure;
    }
    if (state.statistics) {
        json["statistics"] = rowJson(state.statistics->row);
        json["statistics"]["switch"] = switchJson(state.statistics->toggle);
    }
    json["divider"] = state.divider;
    return json;
}

Json assistantsJson(const AIAssistantsState& state) {
    Json json{{"row", rowJson(state.row)}, {"buttonsEnabled", state.buttonsEnabled}};
    if (state.error)
        json["error"] = *state.error;
    return json;
}

// The devices are gathered into an array first, so an empty list prints as [] beside the text for
// an empty list, if the state has one.
Json remoteJson(const RemoteSettingsState& state) {
    Json devices = Json::array();
    for (const auto& device : state.devices) {
        Json entry{{"id", device.id}, {"symbol", device.symbol}, {"name", device.displayName}};
        if (device.lastUsed)
            entry["lastUsed"] = *device.lastUsed;
        devices.push_back(std::move(entry));
    }
    Json json{{"row", rowJson(state.remoteRow)},
              {"switch", switchJson(state.remoteSwitch)},
              {"pairButton", state.pairButton},
              {"devices", devices}};
    if (state.emptyText)
        json["emptyText"] = *state.emptyText;
    // The photos switch has a value in the state at all times but is printed only together with
    // its row.
    if (state.photosRow) {
        json["photos"] = rowJson(*state.photosRow);
        json["photos"]["switch"] = switchJson(state.photosSwitch);
    }
    return json;
}

// The UHD and DTS warnings and the failure are printed only when set; the other keys are there
// each time.
Json sheetJson(const TelevisionSettingsState& state) {
    Json json{{"caption", state.caption},
              {"name", state.name},
              {"placeholder", state.namePlaceholder},
              {"nameCaption", state.nameCaption},
              {"playsUHD", state.capabilities.playsUHD},
              {"playsDTS", state.capabilities.playsDTS},
              {"canForget", state.canForget}};
    if (state.uhdWarning)
        json["uhdWarning"] = *state.uhdWarning;
    if (state.dtsWarning)
        json["dtsWarning"] = *state.dtsWarning;
    if (state.failure)
        json["failure"] = *state.failure;
    return json;
}

// Takes the next word of the line. A missing word and anything other than exactly "on" or "off",
// such as "ON", give nullopt, so the caller can reject the command.
std::optional<bool> switchWord(std::istringstream& words) {
    std::string word;
    words >> word;
    if (word == "on")
        return true;
    if (word == "off")
        return false;
    return std::nullopt;
}

/// The rest of the line after the one blank that ends the command, as typed: a name or address keeps its blanks.
std::string typedText(std::istringstream& words) {
    // Reading the command stopped right before the blank, so the rest of "name Living Room" is "
    // Living Room" and becomes "Living Room". Only one blank is dropped, and a bare "name" gives
    // an empty text.
    std::string rest;
    std::getline(words, rest);
    return rest.starts_with(' ') ? rest.substr(1) : rest;
}

// Drives the settings pages from text commands. The session runs the main loop by hand in short
// turns between blocking reads of the input, so work posted to the loop proceeds only inside
// turn(). A command is applied, the loop is turned, and then the new state is printed.
class SettingsSession {
public:
    SettingsSession(MainLoop& loop, AppCore& core, std::ostream& out, SettingsPrinter& printer)
        : loop_(loop), core_(core), out_(out), printer_(printer) {}

    // Flushed line by line, so a program reading through a pipe sees each state before it sends
    // the next command.
    void print(const Json& line) { out_ << JsonCoding::encode(line) << '\n' << std::flush; }

    SettingsSignal signal() { return printer_.signal(); }

    /// Runs what is ready, or for `duration` of real time.
    void turn(std::chrono::milliseconds duration = std::chrono::milliseconds(0)) {
        // The body runs at least once, so a duration of zero still makes one pass over the
        // handlers that are ready.
        const auto end = std::chrono::steady_clock::now() + duration;
        do {
            // An io_context that has run out of work counts as stopped, and further polls would
            // return at once without running anything; restart() clears that before each poll.
            loop_.context().restart();
            // Sleeps only when nothing ran and time was asked for, so waiting does not keep a
            // processor busy. The last sleep can carry the turn a little past its end.
            if (loop_.context().poll() == 0 && duration.count() > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
    }

    // Waits for the television's description by turning the loop, since the completion handler
    // runs on it. The handler writes to local variables by reference, which holds because the
    // function does not leave the loop below before the handler has set one of them.
    Television lookUp(const std::string& url) {
        std::optional<Television> found;
        std::exception_ptr failure;
        asio::co_spawn(loop_.executor(), runOn(core_.engineExecutor(), DeviceDescription::lookup(url)),
                       [&](std::exception_ptr error, Television television) {
                           failure = error;
                           if (!error)
                               found = std::move(television);
                       });
        while (!found && !failure)
            turn(std::chrono::milliseconds(20));
        // Thrown on to the caller, so a failed lookup ends the command with one error line before
        // any command is read.
        if (failure)
            std::rethrow_exception(failure);
        // The stored names are applied to a list, so the one television goes in as a list of one
        // and comes back as its front.
        return TelevisionNames::apply({std::move(*found)}, *core_.defaults()).front();
    }

    // Sets up the core and the pages, prints the first state, then handles one command per line
    // until the input ends. The pages and the sheet are locals here that borrow the defaults and
    // the controller from the core, so they do not outlive this call.
    int run(const SettingsOptions& options, std::istream& in) {
        auto& defaults = *core_.defaults();
        auto& closedLid = core_.closedLid();
        core_.startClosedLid();
        printer_.follow(core_);
        const auto bundle = BundleInfo::main();
        // One of the two services is enough for the privacy page to count as available when the
        // stored page is chosen below.
        const bool privacy = bundle.crashReportDSN() || bundle.usageAppID();
        const auto locale = localeFormat::environmentLocale("LC_NUMERIC");

        GeneralSettings general({.main = loop_.executor(),
                                 .defaults = defaults,
                                 .signal = signal(),
                                 .closedLid = &closedLid,
                                 .locale = locale});
        PrivacySettings privacyPage(
            PrivacySettings::Services{.defaults = defaults,
                                      .crashReportsAvailable = bundle.crashReportDSN().has_value(),
                                      .statisticsAvailable = bundle.usageAppID().has_value(),
                                      .signal = signal()});
        AIAssistantsSettings assistants({.defaults = defaults,
                                         .addToClaudeDesktop = SettingsPrinter::addToClaudeDesktop,
                                         .addToChatGPT = SettingsPrinter::addToChatGPT});
        // The tool runs no phone remote: the page shows the stored switch and the paired devices.
        remote::RemoteDevices devices(Paths::applicationSupportFolder() / "Remote" / "devices.json");
        // The facts are read again at each call, so a changed setting shows up without rebuilding
        // the page. The callback refers to `devices`, which therefore has to be declared before
        // the page.
        RemoteSettings remotePage(
            {.main = loop_.executor(),
             .clock = core_.clock(),
             .facts =
                 [&] {
                     PhoneRemoteFacts facts;
                     // Settings never stored count as remote off and media accepted.
                     facts.isEnabled = defaults.boolValue("phoneRemoteEnabled").value_or(false);
                     facts.acceptsMedia = defaults.boolValue("phoneRemoteAcceptsMedia").value_or(true);
                     facts.status = facts.isEnabled ? PhoneRemoteFacts::Status::on : PhoneRemoteFacts::Status::off;
                     facts.devices = devices.devices();
                     return facts;
                 },
             .signal = signal(),
             .locale = localeFormat::environmentLocale("LC_TIME")});
        std::optional<TelevisionSettingsSheet> sheet;
        if (options.television)
            sheet.emplace(lookUp(*options.television), false, TelevisionSettingsSheet::Services{.defaults = defaults});

        // A page named on the command line wins over the stored choice. It stays fixed for the
        // session: commands for other pages still act, but their state is not shown.
        const auto page = options.page.value_or(SettingsWindow::selectedPage(defaults, privacy));
        // Prints the closed-lid decision first on each call, then the sheet if there is one, or
        // else the chosen page. With a sheet, the page has no effect on the output.
        const auto show = [&] {
            print({{"decision", ClosedLidPolicy::name(closedLid.decision())}});
            if (sheet) {
                print({{"sheet", sheetJson(sheet->state())}});
                return;
            }
            switch (page) {
            case SettingsPage::general: print({{"general", generalJson(general.state())}}); break;
            case SettingsPage::remote: print({{"remote", remoteJson(remotePage.state())}}); break;
            case SettingsPage::assistants: print({{"assistants", assistantsJson(assistants.state())}}); break;
            case SettingsPage::privacy: print({{"privacy", privacyJson(privacyPage.state())}}); break;
            }
        };
        // The general page is told it is shown whenever there is no sheet, whichever page is
        // printed. The turn after it lets work that this posted finish before the first state is
        // printed.
        if (!sheet)
            general.shown();
        turn();
        show();
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string command;
            words >> command;
            if (command.empty())
                continue;
            if (command == "wait") {
                // "wait 2" turns the loop for 2000 milliseconds. A missing or unreadable number
                // leaves zero and a negative one is raised to zero, which makes a single pass.
                int seconds = 0;
                words >> seconds;
                turn(std::chrono::seconds(std::max(seconds, 0)));
            } else if (!perform(command, words, general, privacyPage, assistants, sheet)) {
                // An unknown command gets this one line and no state, and the session goes on with
                // the next line.
                print({{"command", command}, {"error", std::string("Commands: ") + settingsCommands}});
                continue;
            }
            // Handlers posted by the command run here, so the state printed next includes what
            // they changed.
            turn();
            show();
        }
        return 0;
    }

private:
    // Returns whether the command was understood. Commands of the sheet match only when one is
    // open; without it, "name Den" falls through to performSwitch, which refuses "Den" as a switch
    // word, so it is reported as unknown.
    bool perform(const std::string& command, std::istringstream& words, GeneralSettings& general,
                 PrivacySettings& privacy, AIAssistantsSettings& assistants,
                 std::optional<TelevisionSettingsSheet>& sheet) {
        if (command == "address")
            general.editAddress(typedText(words));
        else if (command == "return")
            general.submitAddress();
        else if (command == "approval")
            general.showApproval();
        else if (command == "claude" || command == "chatgpt")
            assistants.registerWith(command == "claude" ? AssistantApp::claude : AssistantApp::chatGPT);
        else if (command == "crash") {
            std::string mode;
            words >> mode;
            privacy.setMode(Diagnostics::modeFromRaw(mode));
        } else if (sheet && command == "name")
            sheet->setName(typedText(words));
        else if (sheet && command == "done")
            print({{"closes", sheet->done()}});
        else if (sheet && command == "forget")
            sheet->forgetTelevision();
        else
            return performSwitch(command, words, general, privacy, sheet);
        // True means only that the command was known. A value the page refuses shows up as a
        // failure in the state that is printed next.
        return true;
    }

    // Reads the word before looking at the command, so "menu-bar maybe" and a bare "menu-bar" are
    // both refused without touching a setting. An unknown name followed by "on" is refused at the
    // end of the chain.
    static bool performSwitch(const std::string& command, std::istringstream& words, GeneralSettings& general,
                              PrivacySettings& privacy, std::optional<TelevisionSettingsSheet>& sheet) {
        const auto on = switchWord(words);
        if (!on)
            return false;
        if (command == "menu-bar")
            general.setMenuBarIcon(*on);
        else if (command == "next-episode")
            general.setPlayNextEpisode(*on);
        else if (command == "closed-lid")
            general.setClosedLidPlayback(*on);
        else if (command == "updates")
            general.setAutomaticUpdates(*on);
        else if (command == "statistics")
            privacy.setUsageStatistics(*on);
        else if (sheet && command == "uhd")
            sheet->setPlaysUHD(*on);
        else if (sheet && command == "dts")
            sheet->setPlaysDTS(*on);
        else
            return false;
        return true;
    }

    // All four are borrowed from runSettings, where they are declared before the session and so
    // are destroyed after it.
    MainLoop& loop_;
    AppCore& core_;
    std::ostream& out_;
    SettingsPrinter& printer_;
};

// The order matters: the printer completes the configuration before the core is built from it, and
// the loop comes first because its executor goes into the configuration. Destruction runs the
// other way, so the session and the core are gone before the printer and the loop.
int runSettings(const SettingsOptions& options, std::istream& in, std::ostream& out) {
    MainLoop loop;
    SettingsPrinter printer([&out](const Json& line) { out << JsonCoding::encode(line) << '\n' << std::flush; });
    AppCore::Configuration configuration;
    configuration.main = loop.executor();
    printer.configure(configuration);
    AppCore core(configuration);
    SettingsSession settings(loop, core, out, printer);
    return settings.run(options, in);
}

}  // namespace

int settings(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err) {
    // Tested before the options are parsed, because the parser does not know --show. This path
    // opens the views and reads no commands from the input.
    if (std::find(arguments.begin(), arguments.end(), "--show") != arguments.end())
        return showViews("settings", arguments, err);
    const auto options = parseSettingsOptions(arguments);
    if (!options) {
        err << "Usage: vistagon-dev settings [general|remote|assistants|privacy] [--tv DESCRIPTION-URL] [--show "
               "[--screenshot FILE]]\n"
               "Commands on standard input: "
            << settingsCommands << '\n';
        return 64;
    }
    // Exceptions from setting up the core or looking up the television end here as one line on
    // `err` and status 1.
    return reportingFailures("The settings", err, [&] { return runSettings(*options, in, out); });
}

}  // namespace vistagon::dev
