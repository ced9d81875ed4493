#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "RemoteProtocol/ListeningSession.h"
#include "VistagonServer/Television/TelevisionControl.h"

// What a TV tile's sound button and its popover show and do, decided from the model's tables: where the sound plays,
// how loud the TV is, this computer's output volume and the timing of the sound. The views only lay these out.
namespace vistagon::sound {

using ListeningStatus = remote::ListeningSession::Status;

/// The symbol's fill while the TV's volume is unknown.
inline constexpr double unknownFill = 0.66;
/// One click of "Sound Earlier" or "Sound Later", in seconds.
inline constexpr double delayStep = 0.05;
/// The TV volume slider's accessibility step.
inline constexpr std::int64_t accessibilityStep = 5;
/// Steps of the ↑ and ↓ keys: this computer's volume while the TV's sound plays here, else the TV's.
inline constexpr double computerKeyStep = 1.0 / 16;
inline constexpr std::int64_t televisionKeyStep = 2;

/// The tile's sound button.
struct Button {
    /// "headphones" while the sound plays on this computer, "speaker.slash.fill" for a silent TV, else
    /// "speaker.wave.3.fill".
    std::string symbol;
    /// The symbol's variable fill, 0 to 1.
    double fill = unknownFill;
    /// While this computer looks for the TV's position.
    bool pulses = false;
    std::string accessibilityLabel;
    std::string help;
    bool operator==(const Button&) const = default;
};

/// `listening`: the status of the TV's session on this computer, if it has one; `volume`: the TV's last known volume.
Button button(const std::optional<ListeningStatus>& listening, const std::optional<TelevisionVolume>& volume);

/// What the popover holds below the choice of where the sound plays.
enum class PopoverBody {
    /// This computer's volume row, then the status line and the sound timing.
    computer,
    /// The TV's mute button, volume slider and number.
    television,
    /// `Popover::noVolumeControl` alone.
    noVolumeControl,
};

/// The sound popover.
struct Popover {
    /// The choice's selection: the sound plays on this computer.
    bool onComputer = false;
    /// Whether the choice can be changed (drawn at full opacity, else at half).
    bool available = false;
    double choiceOpacity = 1;
    /// Below the choice while it cannot be changed.
    std::optional<std::string> note;
    PopoverBody body = PopoverBody::television;
    bool operator==(const Popover&) const = default;

    static std::string choiceLabel();
    /// The options' texts after their symbols ("tv", "headphones"): " TV" and " This Computer".
    static std::string televisionOption();
    static std::string computerOption();
    static std::string choiceHelp();
    static std::string noVolumeControl();
};

/// `canListen`: the model's `canListenOnMac` for the TV (asked only while its sound is not here); `hasVolumeControl`:
/// the TV's own.
Popover popover(const std::optional<ListeningStatus>& listening, bool canListen, bool hasVolumeControl);
/// Whether a write of the choice starts a command (the start or end of the TV's session): only a change.
bool choiceStartsCommand(bool picked, bool onComputer);
/// Whether opening the popover reads the TV's volume first.
bool opensWithVolumeRead(bool hasVolumeControl);

/// The TV's volume row.
struct TelevisionRow {
    /// "speaker.slash.fill" while muted, else "speaker.fill".
    std::string muteSymbol;
    /// "Unmute" or "Mute".
    std::string muteLabel;
    /// "Unmute the TV" or "Mute the TV".
    std::string muteHelp;
    /// What the mute button asks the TV for (an unknown volume counts as not muted: it mutes).
    bool muteSends = true;
    double sliderValue = 0;
    bool sliderEnabled = false;
    std::int64_t accessibilityValue = 0;
    /// The level, or "–" while unknown.
    std::string number;
    bool operator==(const TelevisionRow&) const = default;

    static std::string sliderLabel();
};

TelevisionRow televisionRow(const std::optional<TelevisionVolume>& volume);
/// A write of the slider while it is dragged: the value as a whole level (halves away from zero, within 0…100) with
/// the mute the row showed. Stored in the model's table; nothing is sent until the slider is let go.
TelevisionVolume draggedVolume(double value, const std::optional<TelevisionVolume>& shown);

/// This computer's volume row: its note alone when the volume is unknown.
struct ComputerRow {
    std::optional<std::string> note;
    double sliderValue = 0;
    /// The level in whole percent (halves away from zero), the number and the accessibility value.
    std::int64_t percent = 0;
    bool operator==(const ComputerRow&) const = default;

    static std::string sliderLabel();
    static std::string help();
};

ComputerRow computerRow(const std::optional<double>& level);

/// The sound-timing row's fixed texts: its title and the two buttons ("minus", "plus") with their helps.
struct TimingRow {
    static std::string title();
    static std::string earlierLabel();
    static std::string earlierHelp();
    static std::string laterLabel();
    static std::string laterHelp();
};

/// "In time with the TV’s picture", "Paused with the TV", else "Finding the TV’s position…".
std::string statusText(ListeningStatus status);
/// The delay in `locale` (empty: the user's) with two decimals, a sign except for zero, and " s": "+0.25 s".
std::string delayText(double delay, std::string_view locale = {});
/// "Sound delay: " + the delay as `delayText` writes it, less " s", + " seconds".
std::string delayAccessibilityLabel(double delay, std::string_view locale = {});

}  // namespace vistagon::sound
