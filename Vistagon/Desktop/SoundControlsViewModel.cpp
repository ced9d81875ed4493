/*
 * Maps one TV's sound state to Qt properties and its controls to model calls. Nothing shown is
 * cached: the getters look the TV up by its URL in the model's maps, hand what they find to the
 * functions in `sound`, and convert the result to Qt text. Six subscriptions feed one signal,
 * changed(), which makes bindings read again. Actions on the TV look it up first and do nothing
 * when it is gone; most then start a detached task on the main executor, whose effect comes back
 * through the subscriptions.
 */
#include "Vistagon/Desktop/SoundControlsViewModel.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "Vistagon/Core/Listening/SystemVolume.h"
#include "Vistagon/Core/SymbolIcons.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "Vistagon/Desktop/QtText.h"

namespace vistagon {

namespace {

// For symbols without a fill level; buttonIcon() calls iconName itself because it has a fill to
// pass.
QString icon(std::string_view symbol) { return qtText(SymbolIcons::iconName(symbol)); }

}  // namespace

SoundControlsViewModel::SoundControlsViewModel(TelevisionsModel& model, SystemVolume& volume,
                                               boost::asio::any_io_executor main, std::string deviceURL,
                                               QObject* parent)
    : QObject(parent), model_(model), systemVolume_(volume), main_(std::move(main)), deviceURL_(std::move(deviceURL)) {
    // The local name hides the signal, hence `this->changed()`. One coarse signal is enough
    // because no getter keeps a value that would have to be updated first.
    const auto changed = [this] { Q_EMIT this->changed(); };
    televisions_ = model_.televisions.observe(changed);
    listening_ = model_.listening.observe(changed);
    volumes_ = model_.volumeByDevice.observe(changed);
    // Whether this computer can play the TV's sound follows what the TV plays and the running server.
    playback_ = model_.playbackByDevice.observe(changed);
    running_ = model_.running.observe(changed);
    // The one source outside the model: this computer's own volume level.
    level_ = systemVolume_.level.observe(changed);
}

SoundControlsViewModel::~SoundControlsViewModel() = default;

QString SoundControlsViewModel::deviceURL() const { return qtText(deviceURL_); }

// A linear search that returns a copy, or nothing once the TV has left the list. Callers must test
// the result before using it.
std::optional<Television> SoundControlsViewModel::television() const {
    for (const auto& television : model_.televisions.get())
        if (television.controlURL == deviceURL_)
            return television;
    return std::nullopt;
}

// An entry in the map stands for a session on this computer, so an empty result means "no session"
// and is not a status of its own.
std::optional<sound::ListeningStatus> SoundControlsViewModel::listeningStatus() const {
    const auto found = model_.listening->find(deviceURL_);
    return found == model_.listening->end() ? std::nullopt : std::optional(found->second.status);
}

std::optional<double> SoundControlsViewModel::delay() const {
    const auto found = model_.listening->find(deviceURL_);
    return found == model_.listening->end() ? std::nullopt : std::optional(found->second.delay);
}

// Empty until the model holds a volume for this TV; button() and televisionRow() pass that on as
// it is, so the `sound` functions decide how an unknown volume looks.
std::optional<TelevisionVolume> SoundControlsViewModel::volume() const {
    const auto found = model_.volumeByDevice->find(deviceURL_);
    return found == model_.volumeByDevice->end() ? std::nullopt : std::optional(found->second);
}

sound::Button SoundControlsViewModel::button() const { return sound::button(listeningStatus(), volume()); }

sound::Popover SoundControlsViewModel::popover() const {
    const auto listening = listeningStatus();
    // One lookup serves both questions below. With the TV gone, canListen and the volume-control
    // flag are both false.
    const auto tv = television();
    // Asked only while the sound is not here, as the popover is built.
    const bool canListen = !listening && tv && model_.canListenOnMac(*tv);
    // While a session runs, canListen is false because it was not asked, not because listening is
    // impossible; it has meaning only when `listening` is empty.
    return sound::popover(listening, canListen, tv && tv->supportsVolume());
}

sound::TelevisionRow SoundControlsViewModel::televisionRow() const { return sound::televisionRow(volume()); }

sound::ComputerRow SoundControlsViewModel::computerRow() const { return sound::computerRow(systemVolume_.level.get()); }

QString SoundControlsViewModel::buttonSymbol() const { return qtText(button().symbol); }

QString SoundControlsViewModel::buttonIcon() const {
    // Taken once, so that symbol and fill come from the same state and the button is worked out a
    // single time.
    const auto shown = button();
    return qtText(SymbolIcons::iconName(shown.symbol, shown.fill));
}

QString SoundControlsViewModel::buttonAccessibleName() const { return qtText(button().accessibilityLabel); }
QString SoundControlsViewModel::buttonHelp() const { return qtText(button().help); }

QString SoundControlsViewModel::choiceNote() const { return qtText(popover().note.value_or("")); }

QString SoundControlsViewModel::body() const {
    switch (popover().body) {
    case sound::PopoverBody::computer: return QStringLiteral("computer");
    case sound::PopoverBody::television: return QStringLiteral("television");
    // Shares the return below, which also covers a value outside the enumerators.
    case sound::PopoverBody::noVolumeControl: break;
    }
    return QStringLiteral("noVolumeControl");
}

QString SoundControlsViewModel::choiceLabel() const { return qtText(sound::Popover::choiceLabel()); }
QString SoundControlsViewModel::choiceHelp() const { return qtText(sound::Popover::choiceHelp()); }
QString SoundControlsViewModel::televisionOption() const { return qtText(sound::Popover::televisionOption()); }
QString SoundControlsViewModel::computerOption() const { return qtText(sound::Popover::computerOption()); }
QString SoundControlsViewModel::televisionOptionIcon() const { return icon("tv"); }
QString SoundControlsViewModel::computerOptionIcon() const { return icon("headphones"); }
QString SoundControlsViewModel::noVolumeControlText() const { return qtText(sound::Popover::noVolumeControl()); }

QString SoundControlsViewModel::muteIcon() const { return icon(televisionRow().muteSymbol); }
QString SoundControlsViewModel::muteLabel() const { return qtText(televisionRow().muteLabel); }
QString SoundControlsViewModel::muteHelp() const { return qtText(televisionRow().muteHelp); }
QString SoundControlsViewModel::televisionNumber() const { return qtText(televisionRow().number); }
QString SoundControlsViewModel::televisionSliderLabel() const { return qtText(sound::TelevisionRow::sliderLabel()); }

// A missing note becomes empty text; hasComputerVolume() tests the note itself, not this text.
QString SoundControlsViewModel::computerNote() const { return qtText(computerRow().note.value_or("")); }
QString SoundControlsViewModel::computerSliderLabel() const { return qtText(sound::ComputerRow::sliderLabel()); }
QString SoundControlsViewModel::computerHelp() const { return qtText(sound::ComputerRow::help()); }
QString SoundControlsViewModel::computerIcon() const { return icon("headphones"); }

QString SoundControlsViewModel::statusText() const {
    const auto status = listeningStatus();
    // Without a session the text is a null QString, which compares equal to an empty one.
    return status ? qtText(sound::statusText(*status)) : QString();
}

// Without a session the delay counts as 0, so the text and the accessible name below describe the
// same value.
QString SoundControlsViewModel::delayText() const { return qtText(sound::delayText(delay().value_or(0))); }
QString SoundControlsViewModel::delayAccessibleName() const {
    return qtText(sound::delayAccessibilityLabel(delay().value_or(0)));
}
QString SoundControlsViewModel::timingTitle() const { return qtText(sound::TimingRow::title()); }
QString SoundControlsViewModel::earlierLabel() const { return qtText(sound::TimingRow::earlierLabel()); }
QString SoundControlsViewModel::earlierHelp() const { return qtText(sound::TimingRow::earlierHelp()); }
QString SoundControlsViewModel::earlierIcon() const { return icon("minus"); }
QString SoundControlsViewModel::laterLabel() const { return qtText(sound::TimingRow::laterLabel()); }
QString SoundControlsViewModel::laterHelp() const { return qtText(sound::TimingRow::laterHelp()); }
QString SoundControlsViewModel::laterIcon() const { return icon("plus"); }

void SoundControlsViewModel::openPopover() {
    // Comes before the TV is looked up, so this computer's level is followed even when the TV is
    // gone or has no volume control.
    systemVolume_.startListening();
    const auto tv = television();
    // Starts the read without waiting for it: the popover opens with the volume known so far, and
    // a new value arrives through volumes_.
    if (tv && sound::opensWithVolumeRead(tv->supportsVolume()))
        boost::asio::co_spawn(main_, model_.refreshVolume(*tv), boost::asio::detached);
}

void SoundControlsViewModel::chooseComputer(bool computer) {
    const auto tv = television();
    // Three reasons to do nothing: the TV is gone, the choice is locked, or the segment picked
    // asks for no change from onComputer().
    if (!tv || !choiceAvailable() || !sound::choiceStartsCommand(computer, onComputer()))
        return;
    // The same call serves both segments, and `computer` is not passed on. The check above is
    // therefore what keeps a click on the segment already chosen from reaching the model.
    boost::asio::co_spawn(main_, model_.startListeningOnMac(*tv), boost::asio::detached);
}

// A direct call, not a task, so the model has the value when this returns and successive drag
// values keep their order.
void SoundControlsViewModel::dragTelevisionVolume(double value) {
    if (const auto tv = television())
        model_.dragTelevisionVolume(value, *tv);
}

// Carries no value: the level to send is the one the model got from dragTelevisionVolume(), so the
// drag calls must come first.
void SoundControlsViewModel::releaseTelevisionVolume() {
    if (const auto tv = television())
        boost::asio::co_spawn(main_, model_.releaseTelevisionVolume(*tv), boost::asio::detached);
}

void SoundControlsViewModel::toggleMute() {
    if (const auto tv = television())
        boost::asio::co_spawn(main_, model_.toggleTelevisionMute(*tv), boost::asio::detached);
}

void SoundControlsViewModel::stepTelevisionVolume(int direction) {
    const auto tv = television();
    if (!tv || direction == 0)
        return;
    // Only the sign of `direction` counts: 1 and 5 both raise the volume by one accessibilityStep,
    // and -3 lowers it by one.
    const auto step = direction > 0 ? sound::accessibilityStep : -sound::accessibilityStep;
    boost::asio::co_spawn(main_, model_.changeVolume(step, *tv), boost::asio::detached);
}

// Needs no TV and no task, so it works the same whether or not the TV is still in the list.
void SoundControlsViewModel::setComputerLevel(double level) { systemVolume_.setLevel(level); }

// Hands the model a signed step, negative for earlier, and not a total worked out from delay().
// Two quick presses therefore start two tasks with the same argument.
void SoundControlsViewModel::soundEarlier() {
    if (const auto tv = television())
        boost::asio::co_spawn(main_, model_.setListeningDelay(-sound::delayStep, *tv), boost::asio::detached);
}

// The mirror of soundEarlier(), with the step positive.
void SoundControlsViewModel::soundLater() {
    if (const auto tv = television())
        boost::asio::co_spawn(main_, model_.setListeningDelay(sound::delayStep, *tv), boost::asio::detached);
}

}  // namespace vistagon
