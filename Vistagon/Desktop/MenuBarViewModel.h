#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QVariantMap>

#include "Vistagon/Core/MenuBarPanel.h"
#include "Vistagon/Core/Subscription.h"

namespace vistagon {

class Clock;
class MenuBarModel;

/// The menu-bar model for the tray's panel and menu: re-emits each of its six observed fields on a real change, and
/// hands the panel (`menuBarPanel` at the clock's time) to QML as plain values; buttons come back as their action
/// numbers. GUI thread, the model's executor.
class MenuBarViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap panel READ panel NOTIFY panelChanged)

public:
    MenuBarViewModel(MenuBarModel& model, Clock& clock, QObject* parent = nullptr);
    ~MenuBarViewModel() override;

    const MenuBarPanel& content() const { return content_; }
    QVariantMap panel() const;

    /// The rows' work (the windows' and the quit's).
    void setRowWork(MenuBarPanel::RowWork rows) { rows_ = std::move(rows); }
    /// Runs before each row's work: the panel closes before a window comes or the application quits.
    void setBeforeRow(std::function<void()> beforeRow) { beforeRow_ = std::move(beforeRow); }

    /// The panel again at the clock's time (the progress and the sleep timer run on); notifies only a change.
    Q_INVOKABLE void refresh();
    /// A button or row of the panel, by its action's number.
    Q_INVOKABLE void press(int action);
    /// The volume row came on screen: the TV's level is read again.
    Q_INVOKABLE void volumeRowShown();

Q_SIGNALS:
    void itemChanged();
    void televisionNameChanged();
    void supportsVolumeChanged();
    void volumeLevelChanged();
    void mutedChanged();
    void sleepTimerChanged();
    void panelChanged();

private:
    MenuBarModel& model_;
    Clock& clock_;
    MenuBarPanel content_;
    MenuBarPanel::RowWork rows_;
    std::function<void()> beforeRow_;
    std::vector<Subscription> fields_;
};

}  // namespace vistagon
