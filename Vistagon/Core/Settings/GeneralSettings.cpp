/*
 * Builds the General page from a snapshot of settings and services, and carries the user's changes
 * back to them. Reading gathers the inputs and passes them to a function that depends on nothing
 * else, so the page's rules can be checked without any service. Each change first clears its row's
 * old failure, then writes; a write that fails leaves its sentence in the failure map, where the
 * next read finds it. The address field is closed until a posted step after the page appears has
 * run, and hiding the page closes it again.
 */
#include "Vistagon/Core/Settings/GeneralSettings.h"

#include <boost/asio/post.hpp>

#include "Platform/Defaults.h"
#include "Platform/LocaleFormat.h"
#include "Vistagon/Core/Updates.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

// Looks the row up with find, because indexing would need a map it may change; a row without an
// entry keeps an empty failure.
SettingsSwitch switchOf(bool on, const std::map<GeneralRow, std::string>& failures, GeneralRow row) {
    SettingsSwitch toggle{on, true, std::nullopt};
    if (const auto failure = failures.find(row); failure != failures.end())
        toggle.failure = failure->second;
    return toggle;
}

SettingsRow closedLidRow(const GeneralSettingsInputs::ClosedLidFacts& facts, const std::string& locale) {
    SettingsRow row{localized("Keep playing with the lid closed"), closedLidStandardText(locale), false};
    // While the switch is off the standard text stays, whatever the helper's status. With it on, a
    // failed helper turns the row into an error, while a helper waiting for approval gets plain
    // instructions.
    if (!facts.isEnabled)
        return row;
    if (facts.status == ClosedLid::Status::failed) {
        row.detail = localized("Vistagon can't find its power helper. Download Vistagon again and replace this copy.");
        row.detailIsError = true;
    } else if (facts.status == ClosedLid::Status::needsApproval) {
        // Installing the helper takes root rights here: the button shows the commands.
        row.detail = localized("Install Vistagon’s power helper with the commands under “Show Install Commands…” "
                               "to finish.");
    }
    return row;
}

}  // namespace

// The sentence is joined from three parts, so the space after "below" and the comma before "or"
// belong to the translated parts and must survive a translation. The percentage comes from the
// policy's own constant, so the text follows a change there.
std::string closedLidStandardText(const std::string& locale) {
    return localized("While a TV plays, this computer stays awake with its lid closed. On battery below ")
           + localeFormat::percent(ClosedLidPolicy::batteryThreshold, locale)
           + localized(", or when the computer runs hot, it sleeps as usual.");
}

PowerHelperApproval powerHelperApproval(const std::string& approvalSentence) {
    PowerHelperApproval approval;
    approval.alert.message = localized("Install the power helper");
    approval.alert.informative = approvalSentence;
    approval.alert.buttons = {localized("Copy Commands"), localized("OK")};
    // Return presses OK, the second button, so closing the box from the keyboard copies nothing.
    approval.alert.returnButton = 1;
    approval.copyButton = 0;
    constexpr std::string_view open = "“";
    constexpr std::string_view close = "”";
    const auto start = approvalSentence.find(open);
    // Without an opening mark the second search is skipped, since adding to npos would wrap
    // around. In UTF-8 each mark takes three bytes: in "Run “sudo x” now" the opening mark is at
    // 4, the search for the closing one begins at 7 and finds 13, and 13 - 4 - 3 gives the six
    // bytes of "sudo x".
    const auto end = start == std::string::npos ? start : approvalSentence.find(close, start + open.size());
    approval.commands = end == std::string::npos
                            ? approvalSentence
                            : approvalSentence.substr(start + open.size(), end - start - open.size());
    return approval;
}

// The sentence and the callback are taken by value, so they live in the coroutine's frame while
// the alert is open, even if the caller's own copies are gone.
boost::asio::awaitable<void> showPowerHelperApproval(ServiceAlerts& alerts, std::string approvalSentence,
                                                     std::function<void(const std::string& commands)> copy) {
    const auto approval = powerHelperApproval(approvalSentence);
    const auto answer = co_await alerts.show(approval.alert);
    if (answer.button == approval.copyButton && copy)
        copy(approval.commands);
}

GeneralSettingsState generalSettingsState(const GeneralSettingsInputs& inputs) {
    GeneralSettingsState state;
    // The order in this list is the order on the page, so the optional closed-lid row has to be
    // appended before the updates row.
    state.rows = {GeneralRow::address, GeneralRow::menuBarIcon, GeneralRow::playNextEpisode};
    state.texts[GeneralRow::address] = {localized("Computer address"),
                                        localized("The IPv4 address TVs use to reach this computer."), false};
    state.texts[GeneralRow::menuBarIcon] = {
        localized("Menu bar icon"),
        localized("Control playback from the menu bar. Closing the window keeps Vistagon running there so the TV can "
                  "keep playing."),
        false};
    state.texts[GeneralRow::playNextEpisode] = {
        localized("Play the next episode automatically"),
        localized("When a video ends and Up Next is empty, the next video from its folder starts. Audio and subtitles "
                  "chosen for the folder carry over."),
        false};

    state.address.text = inputs.address;
    state.address.prompt = "192.168.1.23";
    // All three conditions must hold. Only a running server also gets a tooltip; a busy model or a
    // page that has just appeared closes the field without one.
    state.address.enabled = inputs.addressReady && !inputs.status.busy && !inputs.status.serverRunning;
    if (inputs.status.serverRunning)
        state.address.tooltip = localized("Stop playback and sharing to change the address.");
    if (const auto failure = inputs.failures.find(GeneralRow::address); failure != inputs.failures.end())
        state.address.failure = failure->second;
    state.menuBarIcon = switchOf(inputs.showMenuBarExtra, inputs.failures, GeneralRow::menuBarIcon);
    state.playNextEpisode = switchOf(inputs.playNextEpisode, inputs.failures, GeneralRow::playNextEpisode);

    if (inputs.closedLid) {
        state.rows.push_back(GeneralRow::closedLid);
        state.texts[GeneralRow::closedLid] = closedLidRow(*inputs.closedLid, inputs.locale);
        GeneralSettingsState::ClosedLidControl control;
        // A helper that waits for approval shows the button only while the switch is on, the same
        // condition under which the row's text mentions it. That text quotes the button's title,
        // so the two strings must change together.
        control.approvalButton =
            inputs.closedLid->isEnabled && inputs.closedLid->status == ClosedLid::Status::needsApproval;
        if (control.approvalButton)
            control.approvalButtonTitle = localized("Show Install Commands…");
        control.toggle = switchOf(inputs.closedLid->isEnabled, inputs.failures, GeneralRow::closedLid);
        state.closedLid = control;
    }

    state.rows.push_back(GeneralRow::automaticUpdates);
    state.texts[GeneralRow::automaticUpdates] = {
        localized("Automatic updates"),
        localized("Check for a new version of Vistagon once a day and offer to install it."), false};
    state.updates.checkNowEnabled = inputs.updatesCanCheck;
    state.updates.toggle = switchOf(inputs.automaticUpdates, inputs.failures, GeneralRow::automaticUpdates);
    return state;
}

GeneralSettings::GeneralSettings(Services services) : services_(std::move(services)) {}

GeneralSettingsState GeneralSettings::state() const {
    auto& defaults = services_.defaults;
    GeneralSettingsInputs inputs;
    inputs.address = defaults.stringValue(addressKey).value_or("");
    inputs.addressReady = addressReady_;
    if (services_.status)
        inputs.status = services_.status();
    // A switch never stored reads as on. The setters pass the same standard value to setSwitch,
    // and the two must agree, or a first click could be taken for no change.
    inputs.showMenuBarExtra = defaults.boolValue(menuBarKey).value_or(true);
    inputs.playNextEpisode = defaults.boolValue(nextEpisodeKey).value_or(true);
    if (services_.closedLid != nullptr && services_.closedLid->hasLid())
        inputs.closedLid =
            GeneralSettingsInputs::ClosedLidFacts{services_.closedLid->isEnabled(), services_.closedLid->status()};
    // The update service, when present, is the source for the switch; otherwise the stored setting
    // is. Without the service, checking now stays disabled.
    if (services_.updates != nullptr) {
        inputs.updatesCanCheck = services_.updates->canCheck.get();
        inputs.automaticUpdates = services_.updates->automaticallyChecksForUpdates();
    } else {
        inputs.automaticUpdates = defaults.boolValue(Updates::automaticKey).value_or(true);
    }
    inputs.failures = failures_;
    inputs.locale = services_.locale;
    return generalSettingsState(inputs);
}

void GeneralSettings::shown() {
    // Read before the posted step calls the change callback, so a page redrawn by it already has
    // the fresh helper status.
    if (services_.closedLid != nullptr)
        services_.closedLid->refreshStatus();
    // The field opens a turn of the main loop after the page: the first keystroke is never lost to a redraw.
    boost::asio::post(services_.main, [this, alive = std::weak_ptr<bool>(alive_)] {
        // The object may be destroyed before the posted step runs. The weak pointer tells, and it
        // must be tested before any member is touched.
        if (alive.expired())
            return;
        addressReady_ = true;
        if (changed)
            changed();
    });
}

// The next showing has to open the address field anew.
void GeneralSettings::hidden() { addressReady_ = false; }

void GeneralSettings::editAddress(const std::string& text) {
    // Stored as typed, neither trimmed nor checked: the model puts a usable address back at its next refresh.
    failures_.erase(GeneralRow::address);
    // No signal is sent from here, since every edit would send one; submitting the field does that
    // once.
    if (auto failure = settingsWrite([&] { services_.defaults.setString(addressKey, text); }))
        failures_[GeneralRow::address] = std::move(*failure);
}

void GeneralSettings::submitAddress() {
    // The signal says only that the address changed, never the address itself.
    sendSettingChanged(services_.signal, "macAddress", "changed");
    if (services_.refreshTelevisions)
        services_.refreshTelevisions();
}

// Here key names the stored setting, setting is its name in the signal, and standard is the value
// that counts while nothing is stored. With nothing stored and a standard of true, turning on
// returns early with no write and no signal, while turning off stores false and sends one.
void GeneralSettings::setSwitch(GeneralRow row, std::string_view key, std::string_view setting, bool on,
                                bool standard) {
    // Cleared before the comparison, so setting the switch back to its stored value after a failed
    // write also removes the failure sentence.
    failures_.erase(row);
    if (services_.defaults.boolValue(key).value_or(standard) == on)
        return;
    if (auto failure = settingsWrite([&] { services_.defaults.setBool(key, on); })) {
        // The early return keeps a change that was not stored from being signalled.
        failures_[row] = std::move(*failure);
        return;
    }
    sendSettingChanged(services_.signal, setting, onOff(on));
}

void GeneralSettings::setMenuBarIcon(bool on) {
    setSwitch(GeneralRow::menuBarIcon, menuBarKey, "menuBarIcon", on, true);
}

void GeneralSettings::setPlayNextEpisode(bool on) {
    setSwitch(GeneralRow::playNextEpisode, nextEpisodeKey, "playNextEpisode", on, true);
}

// Unlike the other switches, this one makes no comparison with the current value, so each call
// reaches the controller, even one that repeats the present state.
void GeneralSettings::setClosedLidPlayback(bool on) {
    failures_.erase(GeneralRow::closedLid);
    if (services_.closedLid == nullptr)
        return;
    // The controller stores the switch, counts the change and installs or removes the helper.
    if (auto failure = settingsWrite([&] { services_.closedLid->setEnabled(on); }))
        failures_[GeneralRow::closedLid] = std::move(*failure);
}

void GeneralSettings::showApproval() {
    if (services_.closedLid != nullptr)
        services_.closedLid->showLoginItems();
}

void GeneralSettings::setAutomaticUpdates(bool on) {
    // Chosen by the same rule as in state(), so the comparison is made against the value the page
    // shows.
    const bool current = services_.updates != nullptr
                             ? services_.updates->automaticallyChecksForUpdates()
                             : services_.defaults.boolValue(Updates::automaticKey).value_or(true);
    failures_.erase(GeneralRow::automaticUpdates);
    if (current == on)
        return;
    // Stored here first, so that a failure keeps the old value with its sentence; the checks then follow it.
    if (auto failure = settingsWrite([&] { services_.defaults.setBool(Updates::automaticKey, on); })) {
        failures_[GeneralRow::automaticUpdates] = std::move(*failure);
        return;
    }
    if (services_.updates != nullptr)
        services_.updates->setAutomaticallyChecksForUpdates(on);
    sendSettingChanged(services_.signal, "automaticUpdates", onOff(on));
}

// Without an update service the page's button is already disabled, and a direct call does nothing.
void GeneralSettings::checkNow() {
    if (services_.updates != nullptr)
        services_.updates->checkForUpdates();
}

}  // namespace vistagon
