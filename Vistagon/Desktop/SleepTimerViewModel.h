#pragma once

#include <optional>
#include <string>

#include <QObject>
#include <QString>
#include <QVariantList>

#include "Platform/Clock.h"
#include "Vistagon/Core/Listening/SleepTimerControl.h"
#include "Vistagon/Core/Subscription.h"

namespace vistagon {

class TelevisionsModel;

/// One TV tile's sleep-timer menu as Qt properties over the sleep-timer control's decisions: the menu's items and
/// its label at the last tick. Choosing an item hands it to the model. GUI thread, the model's executor.
class SleepTimerViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString deviceURL READ deviceURL CONSTANT)
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)
    Q_PROPERTY(bool hasTimer READ hasTimer NOTIFY changed)
    Q_PROPERTY(QString labelSymbol READ labelSymbol NOTIFY changed)
    Q_PROPERTY(QString labelIcon READ labelIcon NOTIFY changed)
    Q_PROPERTY(QString labelTitle READ labelTitle NOTIFY changed)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY changed)
    Q_PROPERTY(bool tinted READ tinted NOTIFY changed)
    Q_PROPERTY(QString help READ help CONSTANT)
    Q_PROPERTY(int refreshInterval READ refreshInterval CONSTANT)

public:
    /// The control of the TV with `deviceURL` among `model`'s televisions, its label counted on `clock`.
    SleepTimerViewModel(TelevisionsModel& model, const Clock& clock, std::string deviceURL, QObject* parent = nullptr);
    ~SleepTimerViewModel() override;

    QString deviceURL() const;
    /// One map per item: "title", "kind" ("minutes", "endOfVideo", "divider" or "turnOff"), in menu order.
    QVariantList items() const;
    bool hasTimer() const { return timer().has_value(); }
    QString labelSymbol() const;
    QString labelIcon() const;
    /// Empty without a timer.
    QString labelTitle() const;
    QString accessibleName() const;
    bool tinted() const { return label().tinted; }
    QString help() const;
    /// Milliseconds between two ticks while the control is on screen.
    int refreshInterval() const;

    /// The item at `index` of `items`; nothing for the divider or an index out of range.
    Q_INVOKABLE void choose(int index);
    /// The label counts from now on.
    Q_INVOKABLE void tick();

Q_SIGNALS:
    void changed();

private:
    std::optional<SleepTimer> timer() const;
    sleepTimerControl::Label label() const;

    TelevisionsModel& model_;
    const Clock& clock_;
    std::string deviceURL_;
    WallTime now_;
    Subscription timers_;
};

}  // namespace vistagon
