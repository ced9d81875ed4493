#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include "Vistagon/Core/Settings/RemoteSettings.h"
#include "Vistagon/Desktop/PairingSheetViewModel.h"

namespace vistagon {

/// The phone remote page as Qt properties over `RemoteSettings`. Devices are handed back by their row index; the
/// pairing, removal and rename tasks run on the main executor and tell of their end through `changed`. GUI thread.
class RemoteSettingsViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap state READ state NOTIFY changed)
    Q_PROPERTY(int deviceCount READ deviceCount NOTIFY changed)
    Q_PROPERTY(QVariantMap removal READ removal NOTIFY changed)
    Q_PROPERTY(bool showPairing READ showPairing NOTIFY changed)
    Q_PROPERTY(QObject* pairing READ pairing NOTIFY changed)

public:
    /// Makes the pairing sheet's state each time the sheet shows.
    using PairingSheets = std::function<std::unique_ptr<PairingSheetState>()>;

    explicit RemoteSettingsViewModel(RemoteSettings::Services services, PairingSheets pairingSheets = {},
                                     QObject* parent = nullptr);

    /// "remoteRow", "pairButton", "remoteSwitch", "running", "emptyText", "devices" (each "symbol", "icon",
    /// "placeholder", "displayName", "lastUsed"), "photosRow" (absent while not running) and "photosSwitch".
    QVariantMap state() const;
    int deviceCount() const;
    /// The open confirmation ("title", "message", "removeButton", "cancelButton"); empty when none.
    QVariantMap removal() const;
    bool showPairing() const { return settings_.showPairing(); }
    /// The pairing sheet's view model while it shows; null otherwise.
    QObject* pairing() const;

    Q_INVOKABLE void setEnabled(bool on);
    Q_INVOKABLE void setAcceptsMedia(bool on);
    Q_INVOKABLE void pair();
    Q_INVOKABLE void pairingClosed();
    Q_INVOKABLE void askToRemove(int index);
    Q_INVOKABLE void confirmRemoval();
    Q_INVOKABLE void cancelRemoval();
    /// Return in a device's name field, or the field losing the keyboard: what the field shows next.
    Q_INVOKABLE QString commitName(int index, const QString& draft);
    /// The field's text after the list changed.
    Q_INVOKABLE QString followDisplayName(int index, const QString& draft, bool editing) const;

public Q_SLOTS:
    void refresh() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    std::optional<remote::RemoteDevice> device(int index) const;
    void run(boost::asio::awaitable<void> task);
    void followPairing();

    boost::asio::any_io_executor main_;
    std::function<PhoneRemoteFacts()> facts_;
    RemoteSettings settings_;
    PairingSheets pairingSheets_;
    QPointer<PairingSheetViewModel> pairing_;
};

}  // namespace vistagon
