/*
 * Publishes the remote settings page as maps for the view and forwards the view's actions to
 * `settings_`, which holds the page's state. Plain actions emit `changed` straight after the call;
 * those that give back an awaitable go through `run`, which emits it when the task ends. The same
 * signal drives the pairing sheet, since `followPairing` listens to it and makes the sheet when
 * the page asks for one. Actions on a device take a list index, which `device` looks up in freshly
 * read facts.
 */
#include "Vistagon/Desktop/RemoteSettingsViewModel.h"

#include <boost/asio/co_spawn.hpp>

#include <QPointer>
#include <QVariantList>

#include "Vistagon/Core/SymbolIcons.h"
#include "Vistagon/Desktop/SettingsValues.h"

namespace vistagon {

// `main_` and `facts_` are copied before `services` is moved into `settings_`. Members are
// initialised in the order of their declaration, so both have to be declared ahead of `settings_`.
RemoteSettingsViewModel::RemoteSettingsViewModel(RemoteSettings::Services services, PairingSheets pairingSheets,
                                                 QObject* parent)
    : QObject(parent), main_(services.main), facts_(services.facts), settings_(std::move(services)),
      pairingSheets_(std::move(pairingSheets)) {
    connect(this, &RemoteSettingsViewModel::changed, this, &RemoteSettingsViewModel::followPairing);
}

QObject* RemoteSettingsViewModel::pairing() const { return pairing_.data(); }

// The sheet is made when the page says to show it and goes when it closed itself (Done, Escape, the invitation
// withdrawn).
void RemoteSettingsViewModel::followPairing() {
    if (settings_.showPairing() && pairing_ == nullptr && pairingSheets_) {
        pairing_ = new PairingSheetViewModel(pairingSheets_(), this);
        // Queued: the sheet's state is still telling of its change.
        connect(
            pairing_, &PairingSheetViewModel::changed, this,
            [this] {
                // One closing can queue several of these calls; the first clears `pairing_` and
                // the later ones find nothing to do.
                if (pairing_ != nullptr && !pairing_->open()) {
                    pairing_->disappeared();
                    pairing_->deleteLater();
                    pairing_ = nullptr;
                    // Comes before `changed`, because that signal runs `followPairing`, which
                    // would make another sheet if `showPairing` still held.
                    settings_.pairingClosed();
                    Q_EMIT changed();
                }
            },
            Qt::QueuedConnection);
        // Runs `followPairing` once more through its own connection; the call ends there because
        // `pairing_` is now set.
        Q_EMIT changed();
    }
}

QVariantMap RemoteSettingsViewModel::state() const {
    const auto state = settings_.state();
    QVariantList devices;
    for (const auto& device : state.devices)
        devices.push_back(QVariantMap{{QStringLiteral("symbol"), qtText(device.symbol)},
                                      {QStringLiteral("icon"), qtText(SymbolIcons::iconName(device.symbol))},
                                      {QStringLiteral("placeholder"), qtText(device.placeholder)},
                                      {QStringLiteral("displayName"), qtText(device.displayName)},
                                      {QStringLiteral("lastUsed"), optionalText(device.lastUsed)}});
    QVariantMap values{{QStringLiteral("remoteRow"), rowValues(state.remoteRow)},
                       {QStringLiteral("pairButton"), state.pairButton},
                       {QStringLiteral("remoteSwitch"), switchValues(state.remoteSwitch)},
                       {QStringLiteral("running"), state.running},
                       {QStringLiteral("emptyText"), optionalText(state.emptyText)},
                       {QStringLiteral("devices"), devices},
                       {QStringLiteral("photosSwitch"), switchValues(state.photosSwitch)}};
    // Without a photos row the key is missing from the map, not present with an empty value.
    if (state.photosRow)
        values[QStringLiteral("photosRow")] = rowValues(*state.photosRow);
    return values;
}

int RemoteSettingsViewModel::deviceCount() const { return static_cast<int>(settings_.state().devices.size()); }

QVariantMap RemoteSettingsViewModel::removal() const {
    const auto dialog = settings_.removal();
    // An empty map tells the view that no removal is being asked about.
    if (!dialog)
        return {};
    return {{QStringLiteral("title"), qtText(dialog->title)},
            {QStringLiteral("message"), qtText(dialog->message)},
            {QStringLiteral("removeButton"), qtText(dialog->removeButton)},
            {QStringLiteral("cancelButton"), qtText(dialog->cancelButton)}};
}

// The view counts in the order of `devices` from `state`, while the lookup uses the facts' list,
// so the two must keep the same order. With two devices, 0 and 1 are found; -1 and 2 give none.
std::optional<remote::RemoteDevice> RemoteSettingsViewModel::device(int index) const {
    if (!facts_ || index < 0)
        return std::nullopt;
    auto devices = facts_().devices;
    if (index >= static_cast<int>(devices.size()))
        return std::nullopt;
    // The list is a local copy, so moving the element out takes nothing from the facts.
    return std::move(devices[static_cast<std::size_t>(index)]);
}

// A task that throws ends like one that succeeds: the completion handler ignores the exception and
// announces the change.
void RemoteSettingsViewModel::run(boost::asio::awaitable<void> task) {
    // The view model lives as long as the windows; the pointer only spares a window closed at the end of a run.
    boost::asio::co_spawn(main_, std::move(task), [self = QPointer<RemoteSettingsViewModel>(this)](std::exception_ptr) {
        if (self)
            Q_EMIT self->changed();
    });
}

void RemoteSettingsViewModel::setEnabled(bool on) {
    settings_.setEnabled(on);
    Q_EMIT changed();
}

void RemoteSettingsViewModel::setAcceptsMedia(bool on) {
    settings_.setAcceptsMedia(on);
    Q_EMIT changed();
}

// Opens no sheet itself: the `changed` at the task's end reaches `followPairing`, which looks at
// `showPairing`.
void RemoteSettingsViewModel::pair() { run(settings_.pair()); }

void RemoteSettingsViewModel::pairingClosed() {
    settings_.pairingClosed();
    Q_EMIT changed();
}

void RemoteSettingsViewModel::askToRemove(int index) {
    if (const auto found = device(index)) {
        settings_.askToRemove(*found);
        Q_EMIT changed();
    }
}

void RemoteSettingsViewModel::confirmRemoval() {
    // The view is told twice: once below without waiting for the task, and again by `run` when it
    // has ended.
    run(settings_.confirmRemoval());
    Q_EMIT changed();
}

void RemoteSettingsViewModel::cancelRemoval() {
    settings_.cancelRemoval();
    Q_EMIT changed();
}

QString RemoteSettingsViewModel::commitName(int index, const QString& draft) {
    const auto found = device(index);
    if (!found)
        return draft;
    // The returned draft goes back to the view at once, while a rename, if one is needed, runs as
    // a task of its own. An unknown index returns the draft untouched.
    auto commit = commitDeviceName(*found, utf8(draft));
    if (commit.rename)
        run(settings_.rename(found->id, *commit.rename));
    return qtText(commit.draft);
}

QString RemoteSettingsViewModel::followDisplayName(int index, const QString& draft, bool editing) const {
    const auto found = device(index);
    // The namespace is spelled out because the member of the same name hides the free function.
    return found ? qtText(vistagon::followDisplayName(utf8(draft), *found, editing)) : draft;
}

}  // namespace vistagon
