/*
 * Turns the model's sleep timer for one device URL into Qt values. The getters work their answers
 * out on each read, and the only state kept between reads is the time the label counts from. A
 * change of timers in the model and a call of tick() take the same path: fetch the wall time, then
 * emit changed() so that bindings read again. choose() runs the other way, from a menu index to an
 * item and on to the model.
 */
#include "Vistagon/Desktop/SleepTimerViewModel.h"

#include <chrono>

#include <QVariantMap>

#include "Vistagon/Core/SymbolIcons.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "Vistagon/Desktop/QtText.h"

namespace vistagon {

namespace {

QString kindName(sleepTimerControl::Item::Kind kind) {
    using Kind = sleepTimerControl::Item::Kind;
    switch (kind) {
    case Kind::minutes: return QStringLiteral("minutes");
    case Kind::endOfVideo: return QStringLiteral("endOfVideo");
    case Kind::divider: return QStringLiteral("divider");
    // Leaves the switch for the return below, so a value outside the enumerators also gets a name.
    case Kind::turnOff: break;
    }
    return QStringLiteral("turnOff");
}

}  // namespace

// now_ is filled from the member clock_, which works because the header declares clock_ before
// now_.
SleepTimerViewModel::SleepTimerViewModel(TelevisionsModel& model, const Clock& clock, std::string deviceURL,
                                         QObject* parent)
    : QObject(parent), model_(model), clock_(clock), deviceURL_(std::move(deviceURL)), now_(clock_.wallNow()) {
    // A timer set, replaced or gone shows at once, counted from now.
    timers_ = model_.sleepTimers.observe([this] { tick(); });
}

SleepTimerViewModel::~SleepTimerViewModel() = default;

QString SleepTimerViewModel::deviceURL() const { return qtText(deviceURL_); }

// Returns a copy, so the result stays valid when the model's map changes later.
std::optional<SleepTimer> SleepTimerViewModel::timer() const {
    const auto found = model_.sleepTimers->find(deviceURL_);
    return found == model_.sleepTimers->end() ? std::nullopt : std::optional(found->second);
}

// Counts from the stored now_, not from the clock, so symbol, title and accessible name read
// between two ticks agree.
sleepTimerControl::Label SleepTimerViewModel::label() const { return sleepTimerControl::label(timer(), now_); }

QVariantList SleepTimerViewModel::items() const {
    QVariantList shown;
    for (const auto& item : sleepTimerControl::menu(hasTimer()))
        shown.append(
            QVariantMap{{QStringLiteral("title"), qtText(item.title)}, {QStringLiteral("kind"), kindName(item.kind)}});
    return shown;
}

QString SleepTimerViewModel::labelSymbol() const { return qtText(label().symbol); }
QString SleepTimerViewModel::labelIcon() const { return qtText(SymbolIcons::iconName(label().symbol)); }
QString SleepTimerViewModel::labelTitle() const { return qtText(label().title.value_or("")); }
QString SleepTimerViewModel::accessibleName() const { return qtText(label().accessibilityLabel); }
QString SleepTimerViewModel::help() const { return qtText(sleepTimerControl::Label::help()); }

int SleepTimerViewModel::refreshInterval() const {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sleepTimerControl::refreshPeriod).count());
}

// Builds the menu from hasTimer() just as items() does, so an index means the same row as long as
// no timer came or went since the list was read. With five items, -1 and 5 are both dropped.
void SleepTimerViewModel::choose(int index) {
    const auto menu = sleepTimerControl::menu(hasTimer());
    if (index < 0 || static_cast<std::size_t>(index) >= menu.size())
        return;
    for (const auto& television : model_.televisions.get())
        if (television.controlURL == deviceURL_) {
            model_.chooseSleepTimer(menu[static_cast<std::size_t>(index)], television);
            // Leaves the loop right after the call, so the list is not walked further if the model
            // changed it. A TV no longer in the list gets no call.
            return;
        }
}

void SleepTimerViewModel::tick() {
    // The time must be stored before the signal: directly connected slots read the label while
    // changed() is being emitted.
    now_ = clock_.wallNow();
    Q_EMIT changed();
}

}  // namespace vistagon
