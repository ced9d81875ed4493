#pragma once

#include <QObject>
#include <QVariantMap>

#include "Vistagon/Core/Settings/GeneralSettings.h"

namespace vistagon {

/// The General page as Qt properties over `GeneralSettings`: `state` holds its rows, texts and controls; every
/// change goes back to the page, which stores it and decides what shows. GUI thread.
class GeneralSettingsViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap state READ state NOTIFY changed)

public:
    explicit GeneralSettingsViewModel(GeneralSettings::Services services, QObject* parent = nullptr);

    /// "rows" (names in order), one entry per row name with "title", "detail" and "detailIsError", "address",
    /// "menuBarIcon", "playNextEpisode", "closedLid" (absent without a lid) and "updates".
    QVariantMap state() const;

    Q_INVOKABLE void shown();
    Q_INVOKABLE void hidden();
    Q_INVOKABLE void editAddress(const QString& text);
    Q_INVOKABLE void submitAddress();
    Q_INVOKABLE void setMenuBarIcon(bool on);
    Q_INVOKABLE void setPlayNextEpisode(bool on);
    Q_INVOKABLE void setClosedLidPlayback(bool on);
    Q_INVOKABLE void showApproval();
    Q_INVOKABLE void setAutomaticUpdates(bool on);
    Q_INVOKABLE void checkNow();

public Q_SLOTS:
    /// Something the page shows changed elsewhere (a setting, the status, the controller).
    void refresh() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    GeneralSettings settings_;
};

}  // namespace vistagon
