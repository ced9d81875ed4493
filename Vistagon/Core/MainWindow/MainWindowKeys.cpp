/*
 * Turns a key press into a command for the target TV in three steps. keyFacts gathers what the
 * decision needs from the model, keyAction decides from those facts and the window state without
 * changing anything, and perform carries the decision out. The action holds its own copy of the
 * TV, so the command goes to the TV the decision was made for.
 */
#include "Vistagon/Core/MainWindow/MainWindowKeys.h"

#include <algorithm>
#include <utility>

#include "Vistagon/Core/MainWindow/MainWindowState.h"
#include "Vistagon/Core/ModelTask.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "Vistagon/Core/Tiles/TileState.h"

namespace vistagon {

namespace {

using State = TelevisionPlaybackState;

bool anyModifier(const KeyModifiers& modifiers) {
    return modifiers.shift || modifiers.control || modifiers.alt || modifiers.meta;
}

// Only playing and paused have an opposite to switch to; in any other state Space is left
// unhandled.
std::optional<KeyAction::Control> spaceAction(State state) {
    if (state == State::paused)
        return KeyAction::Control{TelevisionControl::resume};
    if (state == State::playing)
        return KeyAction::Control{TelevisionControl::pause};
    return std::nullopt;
}

}  // namespace

KeyFacts keyFacts(const TelevisionsModel& model, std::optional<Television> target,
                  std::optional<double> computerLevel) {
    KeyFacts facts;
    facts.busy = model.busy.get();
    facts.computerLevel = computerLevel;
    // Without a target the sample stays empty and both flags stay false, and keyAction then
    // answers nothing.
    if (target) {
        // The tile's own rule, so a key skips exactly where the tile shows its skip buttons.
        const auto tile = tileFacts(model, *target);
        facts.sample = tile.sample;
        facts.seekable = tileState(tile).seekable;
        facts.listening = model.listening->contains(target->controlURL);
    }
    // Moved last, because the block above still reads the target.
    facts.target = std::move(target);
    return facts;
}

std::optional<KeyAction> keyAction(const KeyPress& press, const MainWindowState& state, const KeyFacts& facts) {
    if (!press.key || anyModifier(press.modifiers) || !press.inMainWindow)
        return std::nullopt;
    if (press.underDialog || state.presentsSomething() || press.editingText || facts.busy)
        return std::nullopt;
    // Both optionals are dereferenced below without another check.
    if (!facts.target || !facts.sample)
        return std::nullopt;
    const auto& television = *facts.target;
    const auto action = [&](auto value) { return KeyAction{value, television}; };

    switch (*press.key) {
    case WindowKey::space:
        if (const auto control = spaceAction(facts.sample->state))
            return action(*control);
        return std::nullopt;
    case WindowKey::left:
    case WindowKey::right:
        if (!facts.seekable)
            return std::nullopt;
        return action(KeyAction::Skip{*press.key == WindowKey::left ? -keySkipSeconds : keySkipSeconds});
    case WindowKey::down:
    case WindowKey::up: {
        const bool up = *press.key == WindowKey::up;
        if (facts.listening) {
            // An absolute level, worked out here: from 0.5, Up gives 0.5625. With an unknown level
            // Up gives 0.0625, and Down gives -0.0625, which the clamp raises to 0.
            const auto level = facts.computerLevel.value_or(0) + (up ? computerLevelStep : -computerLevelStep);
            return action(KeyAction::ComputerLevel{std::clamp(level, 0.0, 1.0)});
        }
        // Asked only after the listening case, so a TV without a volume of its own still lets the
        // arrows set the computer's level.
        if (!television.supportsVolume())
            return std::nullopt;
        // Unlike the computer's level this is a relative step, 2 or -2, and no range is applied to
        // it here.
        return action(KeyAction::Volume{up ? televisionVolumeStep : -televisionVolumeStep});
    }
    }
    return std::nullopt;
}

void perform(TelevisionsModel& model, const KeyAction& action, boost::asio::any_io_executor main,
             const std::function<void(double)>& setComputerLevel) {
    const auto& television = action.television;
    if (const auto* level = std::get_if<KeyAction::ComputerLevel>(&action.value)) {
        // The setter may be empty, and the key then has no effect.
        if (setComputerLevel)
            setComputerLevel(level->level);
    } else if (const auto* control = std::get_if<KeyAction::Control>(&action.value)) {
        ModelTask::start(std::move(main), model.control(control->command, television));
    } else if (const auto* skip = std::get_if<KeyAction::Skip>(&action.value)) {
        ModelTask::start(std::move(main), model.skip(television, skip->seconds));
    } else if (const auto* volume = std::get_if<KeyAction::Volume>(&action.value)) {
        ModelTask::start(std::move(main), model.changeVolume(volume->step, television));
    }
}

}  // namespace vistagon
