/*
 * Turns the core's privacy settings into nested maps for the view and passes the view's choices
 * back. Nothing is cached: each read of `state` asks `settings_` afresh, so a setter emits
 * `changed` after its core call to have the view read again.
 */
#include "Vistagon/Desktop/PrivacySettingsViewModel.h"

#include <QStringList>

#include "Vistagon/Desktop/SettingsValues.h"

namespace vistagon {

PrivacySettingsViewModel::PrivacySettingsViewModel(PrivacySettings::Services services, QObject* parent)
    : QObject(parent), settings_(std::move(services)) {}

QVariantMap PrivacySettingsViewModel::state() const {
    const auto state = settings_.state();
    QVariantMap values{{QStringLiteral("divider"), state.divider}};
    if (state.crashReports) {
        auto crash = rowValues(state.crashReports->row);
        QStringList options;
        int selected = 0;
        for (const auto& option : state.crashReports->options) {
            // The number of texts added so far is this option's index: if the third option is
            // selected, two are in the list and the result is 2. Without a match it stays 0, the
            // first option.
            if (option.mode == state.crashReports->selected)
                selected = static_cast<int>(options.size());
            options.push_back(qtText(option.text));
        }
        crash[QStringLiteral("options")] = options;
        crash[QStringLiteral("selectedIndex")] = selected;
        crash[QStringLiteral("failure")] = optionalText(state.crashReports->failure);
        values[QStringLiteral("crashReports")] = crash;
    }
    if (state.statistics) {
        auto statistics = rowValues(state.statistics->row);
        statistics[QStringLiteral("toggle")] = switchValues(state.statistics->toggle);
        values[QStringLiteral("statistics")] = statistics;
    }
    return values;
}

void PrivacySettingsViewModel::setMode(int index) {
    const auto state = settings_.state();
    // Checked against a fresh state: with three options, -1 and 3 are ignored without a signal, as
    // is every index while there is no crash report section.
    if (!state.crashReports || index < 0 || index >= static_cast<int>(state.crashReports->options.size()))
        return;
    settings_.setMode(state.crashReports->options[static_cast<std::size_t>(index)].mode);
    Q_EMIT changed();
}

void PrivacySettingsViewModel::setUsageStatistics(bool on) {
    settings_.setUsageStatistics(on);
    Q_EMIT changed();
}

}  // namespace vistagon
