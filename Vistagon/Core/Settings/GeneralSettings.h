#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Vistagon/ClosedLid/ClosedLid.h"
#include "Vistagon/Core/ServiceAlerts.h"
#include "Vistagon/Core/Settings/SettingsWindow.h"

namespace vistagon {

class Defaults;
class Updates;

/// What the settings read of the application's status (`AppStatus`, wired by the application).
struct AppStatusFacts {
    /// The media server runs: a TV plays or the library is shared.
    bool serverRunning = false;
    /// A command of the television model is running.
    bool busy = false;
};

/// The rows of the General page, top to bottom; a divider stands between every two that are shown.
enum class GeneralRow { address, menuBarIcon, playNextEpisode, closedLid, automaticUpdates };

/// Everything the General page shows.
struct GeneralSettingsState {
    struct AddressField {
        std::string text;
        std::string prompt;
        bool enabled = false;
        /// Empty: no tooltip.
        std::string tooltip;
        std::optional<std::string> failure;
        bool operator==(const AddressField&) const = default;
    };
    struct ClosedLidControl {
        /// The button that shows how to install the power helper, while it waits for that.
        bool approvalButton = false;
        std::string approvalButtonTitle;
        SettingsSwitch toggle;
        bool operator==(const ClosedLidControl&) const = default;
    };
    struct UpdatesControl {
        bool checkNowEnabled = false;
        SettingsSwitch toggle;
        bool operator==(const UpdatesControl&) const = default;
    };

    std::vector<GeneralRow> rows;
    std::map<GeneralRow, SettingsRow> texts;
    AddressField address;
    SettingsSwitch menuBarIcon;
    SettingsSwitch playNextEpisode;
    /// Absent on a computer without a lid.
    std::optional<ClosedLidControl> closedLid;
    UpdatesControl updates;

    bool operator==(const GeneralSettingsState&) const = default;
};

/// What the General page is decided from.
struct GeneralSettingsInputs {
    std::string address;
    /// The page has been on screen for a turn of the main loop.
    bool addressReady = false;
    AppStatusFacts status;
    bool showMenuBarExtra = true;
    bool playNextEpisode = true;
    /// The closed-lid controller's state; absent without a lid.
    struct ClosedLidFacts {
        bool isEnabled = false;
        ClosedLid::Status status = ClosedLid::Status::off;
    };
    std::optional<ClosedLidFacts> closedLid;
    bool updatesCanCheck = false;
    bool automaticUpdates = true;
    /// Writes that failed, by row: their sentences.
    std::map<GeneralRow, std::string> failures;
    /// Formats the battery threshold.
    std::string locale = "en_US";
};

/// The page for these inputs. Pure.
GeneralSettingsState generalSettingsState(const GeneralSettingsInputs& inputs);

/// The closed-lid row's text while nothing is wrong: the threshold as the locale writes a percentage.
std::string closedLidStandardText(const std::string& locale);

/// The box behind the closed-lid row's button: how to install the power helper by hand, with a button that copies
/// the commands.
struct PowerHelperApproval {
    ServiceAlert alert;
    /// The button of `alert` that copies.
    std::size_t copyButton = 0;
    /// What it copies: the commands between the sentence's quotation marks, else the whole sentence.
    std::string commands;
    bool operator==(const PowerHelperApproval&) const = default;
};
PowerHelperApproval powerHelperApproval(const std::string& approvalSentence);
/// Shows the box for `approvalSentence`; its copy button hands the commands to `copy`, its other button only closes
/// it. `alerts` outlives the wait.
boost::asio::awaitable<void> showPowerHelperApproval(ServiceAlerts& alerts, std::string approvalSentence,
                                                     std::function<void(const std::string& commands)> copy);

/// The General page over the standard settings, the closed-lid controller and the update checks: reads its state,
/// stores the user's changes (a failing write keeps the old value and shows its sentence at the control) and sends
/// "Settings.changed" for each change made on the page. Used on the main executor.
class GeneralSettings {
public:
    static constexpr std::string_view addressKey = "serverAddress";
    static constexpr std::string_view menuBarKey = "showMenuBarExtra";
    static constexpr std::string_view nextEpisodeKey = "playNextEpisode";

    struct Services {
        boost::asio::any_io_executor main;
        Defaults& defaults;
        SettingsSignal signal = {};
        /// Null: no closed-lid row.
        ClosedLid* closedLid = nullptr;
        /// Null: no checks (the UI-test mode).
        Updates* updates = nullptr;
        std::function<AppStatusFacts()> status = {};
        /// Asks the television model to search again; none: nothing.
        std::function<void()> refreshTelevisions = {};
        std::string locale = "en_US";
    };

    explicit GeneralSettings(Services services);

    GeneralSettingsState state() const;

    /// The page comes on screen: the helper's status is read again, and the address field opens a turn later.
    void shown();
    void hidden();
    /// Tells of `addressReady` turning true after `shown`.
    std::function<void()> changed = {};

    /// Every edit is stored as typed.
    void editAddress(const std::string& text);
    /// Return in the field, edited or not: the signal and a new search for TVs.
    void submitAddress();
    void setMenuBarIcon(bool on);
    void setPlayNextEpisode(bool on);
    void setClosedLidPlayback(bool on);
    /// The closed-lid row's button: how to install the power helper.
    void showApproval();
    void setAutomaticUpdates(bool on);
    void checkNow();

private:
    void setSwitch(GeneralRow row, std::string_view key, std::string_view setting, bool on, bool standard);

    Services services_;
    bool addressReady_ = false;
    std::map<GeneralRow, std::string> failures_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vistagon
