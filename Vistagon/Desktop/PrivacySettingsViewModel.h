#pragma once

#include <QObject>
#include <QVariantMap>

#include "Vistagon/Core/Settings/PrivacySettings.h"

namespace vistagon {

/// The Privacy page as Qt properties over `PrivacySettings`. GUI thread.
class PrivacySettingsViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap state READ state NOTIFY changed)

public:
    explicit PrivacySettingsViewModel(PrivacySettings::Services services, QObject* parent = nullptr);

    /// "crashReports" (row, "options" texts, "selectedIndex", "failure") and "statistics" (row, "toggle"), each
    /// only when shown; "divider".
    QVariantMap state() const;

    /// The picker's option at `index`, in the order of "options".
    Q_INVOKABLE void setMode(int index);
    Q_INVOKABLE void setUsageStatistics(bool on);

public Q_SLOTS:
    void refresh() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    PrivacySettings settings_;
};

}  // namespace vistagon
