#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include <boost/asio/any_io_executor.hpp>

#include "VistagonServer/Television/Television.h"
#include "VistagonServer/Television/TelevisionControl.h"
#include "VistagonServer/Television/TelevisionPlayback.h"

namespace vistagon {

class MainWindowState;
class TelevisionsModel;

/// The keys the main window answers for the target TV.
enum class WindowKey { space, left, right, down, up };

/// The modifier keys held with a key. The keypad flag never counts, so the keypad's arrows act too.
struct KeyModifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool meta = false;
    bool keypad = false;
};

/// One key press in a window of the application.
struct KeyPress {
    /// None for any other key.
    std::optional<WindowKey> key;
    KeyModifiers modifiers;
    /// The press reached the main window, not another one.
    bool inMainWindow = true;
    /// A dialog of its own (a file chooser, an alert) is up over the window.
    bool underDialog = false;
    /// A text field has the keyboard focus.
    bool editingText = false;
};

/// What the keys read of the model and the computer.
struct KeyFacts {
    bool busy = false;
    /// The TV the keys act on.
    std::optional<Television> target;
    /// Its latest sample.
    std::optional<TelevisionPlayback> sample;
    /// The sample can be skipped within.
    bool seekable = false;
    /// The TV's sound plays on this computer.
    bool listening = false;
    /// This computer's output level 0…1; none when unknown.
    std::optional<double> computerLevel;
};

/// What a key does.
struct KeyAction {
    /// Pause or resume the TV.
    struct Control {
        TelevisionControl command;
        bool operator==(const Control&) const = default;
    };
    /// Skip by whole seconds.
    struct Skip {
        std::int64_t seconds;
        bool operator==(const Skip&) const = default;
    };
    /// Set this computer's output level, at once.
    struct ComputerLevel {
        double level;
        bool operator==(const ComputerLevel&) const = default;
    };
    /// Step the TV's volume.
    struct Volume {
        std::int64_t step;
        bool operator==(const Volume&) const = default;
    };

    std::variant<Control, Skip, ComputerLevel, Volume> value;
    Television television;
};

inline constexpr std::int64_t keySkipSeconds = 10;
inline constexpr double computerLevelStep = 0.0625;
inline constexpr std::int64_t televisionVolumeStep = 2;

/// The facts for `target` (the model's target TV) and this computer's output level. The sample is seekable as its
/// tile decides: it has a duration and plays a file the running server serves, one of this computer's video URLs for
/// the trimmed "serverAddress", or a relay of a recorded playlist.
KeyFacts keyFacts(const TelevisionsModel& model, std::optional<Television> target, std::optional<double> computerLevel);

/// The key rule: nothing (the press goes on to the rest of the window) with Shift, Control, Alt or Meta held, outside
/// the main window, under a sheet, dialog or popover, while a text field is edited, while the model is busy, or
/// without a target TV and its sample. Then Space pauses a playing TV and resumes a paused one; Left and Right skip
/// 10 s back or forward on a seekable sample; Down and Up step this computer's level by 1/16 while the TV's sound
/// plays here (from 0 when unknown, kept within 0…1), else the volume of a TV that has one by 2.
std::optional<KeyAction> keyAction(const KeyPress& press, const MainWindowState& state, const KeyFacts& facts);

/// Runs what a key decided: this computer's level at once through `setComputerLevel`, every TV command in a task on
/// `main` that nobody keeps.
void perform(TelevisionsModel& model, const KeyAction& action, boost::asio::any_io_executor main,
             const std::function<void(double)>& setComputerLevel);

}  // namespace vistagon
