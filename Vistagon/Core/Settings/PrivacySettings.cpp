/*
 * Builds the two rows of the Privacy page and carries out the choices made on them. state() reads
 * the stored consents anew on each call, so the page shows what is stored rather than what was
 * last clicked. Both setters take the same path: drop the old failure sentence, stop if the store
 * already holds the choice, write it, and tell the running service only after the write went
 * through. A failure sentence stays in the object, and so in each later state(), until the same
 * setting is tried again.
 */
#include "Vistagon/Core/Settings/PrivacySettings.h"

#include "Platform/Defaults.h"
#include "Vistagon/Core/Analytics.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

// With nothing stored, the mode is left to modeFromRaw, so this page holds no default of its own
// that could drift from it.
Diagnostics::Mode storedMode(Defaults& defaults) {
    return Diagnostics::modeFromRaw(defaults.stringValue(Diagnostics::modeKey).value_or(""));
}

// Statistics count as on until a choice has been stored. Both the row and setUsageStatistics go
// through here, so they agree on that default.
bool storedStatistics(Defaults& defaults) { return defaults.boolValue(Analytics::settingKey).value_or(true); }

}  // namespace

// The lambdas keep the raw pointers and the result keeps a reference to the defaults, so all three
// must outlive the page. Availability is asked once, here; a service that becomes available later
// does not make its row appear.
PrivacySettings::Services PrivacySettings::Services::of(Defaults& defaults, Diagnostics* diagnostics,
                                                        Analytics* analytics, SettingsSignal signal) {
    Services services{defaults};
    services.crashReportsAvailable = diagnostics != nullptr && diagnostics->isAvailable();
    services.statisticsAvailable = analytics != nullptr && analytics->isAvailable();
    if (diagnostics != nullptr)
        services.applyMode = [diagnostics](Diagnostics::Mode mode) { diagnostics->setMode(mode); };
    if (analytics != nullptr)
        services.applyStatistics = [analytics](bool on) { analytics->setUsageStatisticsEnabled(on); };
    services.signal = std::move(signal);
    return services;
}

PrivacySettings::PrivacySettings(Services services) : services_(std::move(services)) {}

PrivacySettingsState PrivacySettings::state() const {
    PrivacySettingsState state;
    if (services_.crashReportsAvailable) {
        PrivacySettingsState::CrashReports crash;
        crash.row = {localized("Crash and error reports"),
                     localized("Reports tell the developer where Vistagon crashed, or the TV model, file type, and "
                               "error of a failed playback. Never file names, folders, or network addresses."),
                     false};
        crash.options = {{localized("Ask Each Time"), Diagnostics::Mode::ask},
                         {localized("Always Send"), Diagnostics::Mode::always},
                         {localized("Never Send"), Diagnostics::Mode::never}};
        crash.selected = storedMode(services_.defaults);
        crash.failure = modeFailure_;
        state.crashReports = crash;
    }
    if (services_.statisticsAvailable) {
        PrivacySettingsState::Statistics statistics;
        statistics.row = {localized("Anonymous usage statistics"),
                          localized("Which features are used and whether playback works, by TV model and file type, "
                                    "so the developer knows what to improve. Never file names, folders, titles, or "
                                    "network addresses."),
                          false};
        // In order: the value, enabled, and the sentence of the last failed write. After a failure
        // the value is still the old one, because it comes from the store.
        statistics.toggle = {storedStatistics(services_.defaults), true, statisticsFailure_};
        state.statistics = statistics;
    }
    // An optional counts as true when it holds a value, so one row alone gets no divider.
    state.divider = state.crashReports && state.statistics;
    return state;
}

void PrivacySettings::setMode(Diagnostics::Mode mode) {
    modeFailure_.reset();
    // Compared with the stored text: an unknown one shows as Ask Each Time, and choosing that replaces it.
    const auto stored = services_.defaults.stringValue(Diagnostics::modeKey);
    if (stored == Diagnostics::rawValue(mode))
        return;
    // Read before the write, since afterwards both sides would be equal. With an unknown text
    // stored and Ask Each Time chosen, the text is replaced and the mode applied, but this is
    // false and no signal goes out: the mode in effect was the same.
    const bool changes = storedMode(services_.defaults) != mode;
    if (auto failure =
            settingsWrite([&] { services_.defaults.setString(Diagnostics::modeKey, Diagnostics::rawValue(mode)); })) {
        // Leaving here keeps the service in step with the store: it goes on in the old mode.
        modeFailure_ = std::move(failure);
        return;
    }
    if (services_.applyMode)
        services_.applyMode(mode);
    if (changes)
        sendSettingChanged(services_.signal, "crashReports", Diagnostics::rawValue(mode));
}

void PrivacySettings::setUsageStatistics(bool on) {
    statisticsFailure_.reset();
    // With nothing stored, switching on ends here without a write, as the default is on; switching
    // off writes false.
    if (storedStatistics(services_.defaults) == on)
        return;
    if (auto failure = settingsWrite([&] { services_.defaults.setBool(Analytics::settingKey, on); })) {
        statisticsFailure_ = std::move(failure);
        return;
    }
    if (services_.applyStatistics)
        services_.applyStatistics(on);
}

}  // namespace vistagon
