/*
 * Turns the settings page's state into one map for QML and passes each QML action on to
 * `settings_`. Nothing is cached: `state` asks for a fresh state at each read, and `changed` makes
 * the bindings read again.
 */
#include "Vistagon/Desktop/GeneralSettingsViewModel.h"

#include <QVariantList>

#include "Vistagon/Desktop/SettingsValues.h"

namespace vistagon {

namespace {

// These names are map keys for QML, so a renamed one must change there too. A row without a case
// would get an empty name.
QString rowName(GeneralRow row) {
    switch (row) {
    case GeneralRow::address: return QStringLiteral("address");
    case GeneralRow::menuBarIcon: return QStringLiteral("menuBarIcon");
    case GeneralRow::playNextEpisode: return QStringLiteral("playNextEpisode");
    case GeneralRow::closedLid: return QStringLiteral("closedLid");
    case GeneralRow::automaticUpdates: return QStringLiteral("automaticUpdates");
    }
    return {};
}

}  // namespace

GeneralSettingsViewModel::GeneralSettingsViewModel(GeneralSettings::Services services, QObject* parent)
    : QObject(parent), settings_(std::move(services)) {
    // A QObject is neither copied nor moved, so the captured `this` keeps its address while
    // `settings_` holds the callback.
    settings_.changed = [this] { Q_EMIT changed(); };
}

QVariantMap GeneralSettingsViewModel::state() const {
    const auto state = settings_.state();
    QVariantMap values;
    QVariantList rows;
    for (const auto row : state.rows) {
        rows.push_back(rowName(row));
        // `at` throws for a missing key: the state must hold texts for each row it lists.
        values[rowName(row)] = rowValues(state.texts.at(row));
    }
    // The controls get keys of their own because the plain row name already holds the row's texts:
    // "address" is the title and detail, "addressField" the field itself.
    values[QStringLiteral("rows")] = rows;
    values[QStringLiteral("addressField")] =
        QVariantMap{{QStringLiteral("text"), qtText(state.address.text)},
                    {QStringLiteral("prompt"), qtText(state.address.prompt)},
                    {QStringLiteral("enabled"), state.address.enabled},
                    {QStringLiteral("tooltip"), qtText(state.address.tooltip)},
                    {QStringLiteral("failure"), optionalText(state.address.failure)}};
    values[QStringLiteral("menuBarIconSwitch")] = switchValues(state.menuBarIcon);
    values[QStringLiteral("playNextEpisodeSwitch")] = switchValues(state.playNextEpisode);
    // Without this control the key stays absent, and QML reads it as undefined.
    if (state.closedLid)
        values[QStringLiteral("closedLidControl")] =
            QVariantMap{{QStringLiteral("approvalButton"), state.closedLid->approvalButton},
                        {QStringLiteral("approvalButtonTitle"), qtText(state.closedLid->approvalButtonTitle)},
                        {QStringLiteral("toggle"), switchValues(state.closedLid->toggle)}};
    values[QStringLiteral("updatesControl")] =
        QVariantMap{{QStringLiteral("checkNowEnabled"), state.updates.checkNowEnabled},
                    {QStringLiteral("toggle"), switchValues(state.updates.toggle)}};
    return values;
}

void GeneralSettingsViewModel::shown() {
    settings_.shown();
    Q_EMIT changed();
}

void GeneralSettingsViewModel::hidden() {
    settings_.hidden();
    Q_EMIT changed();
}

void GeneralSettingsViewModel::editAddress(const QString& text) {
    settings_.editAddress(utf8(text));
    Q_EMIT changed();
}

// Emits nothing itself, unlike the setters: QML hears of a result through the callback set in the
// constructor or through `refresh`.
void GeneralSettingsViewModel::submitAddress() { settings_.submitAddress(); }

void GeneralSettingsViewModel::setMenuBarIcon(bool on) {
    settings_.setMenuBarIcon(on);
    Q_EMIT changed();
}

void GeneralSettingsViewModel::setPlayNextEpisode(bool on) {
    settings_.setPlayNextEpisode(on);
    Q_EMIT changed();
}

void GeneralSettingsViewModel::setClosedLidPlayback(bool on) {
    settings_.setClosedLidPlayback(on);
    Q_EMIT changed();
}

void GeneralSettingsViewModel::showApproval() { settings_.showApproval(); }

void GeneralSettingsViewModel::setAutomaticUpdates(bool on) {
    settings_.setAutomaticUpdates(on);
    Q_EMIT changed();
}

void GeneralSettingsViewModel::checkNow() { settings_.checkNow(); }

}  // namespace vistagon
