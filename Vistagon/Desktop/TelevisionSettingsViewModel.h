#pragma once

#include <QObject>
#include <QVariantMap>

#include "Vistagon/Core/Settings/TelevisionSettingsSheet.h"

namespace vistagon {

/// One TV's settings sheet as Qt properties over `TelevisionSettingsSheet`: made afresh each time the sheet is shown,
/// so it loads the stored values anew. `open` turns false once Done stored everything, or on Cancel or Forget. GUI
/// thread.
class TelevisionSettingsViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap state READ state NOTIFY changed)
    Q_PROPERTY(bool open READ open NOTIFY changed)

public:
    TelevisionSettingsViewModel(Television television, bool canForget, TelevisionSettingsSheet::Services services,
                                QObject* parent = nullptr);

    /// "caption", "name", "namePlaceholder", "nameCaption", "playsUHD", "playsDTS", "uhdWarning", "dtsWarning"
    /// (empty: none), "canForget" and "failure" (empty: none).
    QVariantMap state() const;
    bool open() const { return open_; }

    Q_INVOKABLE void setName(const QString& name);
    Q_INVOKABLE void setPlaysUHD(bool on);
    Q_INVOKABLE void setPlaysDTS(bool on);
    /// Done and Return: the sheet stays open when a write failed.
    Q_INVOKABLE void done();
    /// Cancel, Escape and the window's close button: nothing is stored.
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void forget();

Q_SIGNALS:
    void changed();

private:
    TelevisionSettingsSheet sheet_;
    bool open_ = true;
};

}  // namespace vistagon
