/*
 * Derives what a TV's sound button, its popover and the volume and timing rows display from the
 * session status and the volumes passed in. The functions keep no state and send nothing; they
 * return plain values or the decision whether a command is due. A missing status means the sound
 * plays on the TV, and a missing volume means it is unknown, which is treated differently from
 * zero or muted.
 */
#include "Vistagon/Core/Listening/SoundControls.h"

#include <algorithm>
#include <cmath>

#include "Platform/LocalizedNumber.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon::sound {

namespace {

// Two decimals, a plus before positive values and no sign for zero.
constexpr std::string_view delaySkeleton = ".00 sign-except-zero";

}  // namespace

Button button(const std::optional<ListeningStatus>& listening, const std::optional<TelevisionVolume>& volume) {
    Button shown;
    // Level 0 counts as silent even when not muted; an unknown volume does not.
    const bool silent = volume && (volume->level == 0 || volume->muted);
    shown.symbol = listening ? "headphones" : silent ? "speaker.slash.fill" : "speaker.wave.3.fill";
    // The cast avoids an integer division, which would give 0 for each level below 100: level 30
    // fills 0.3. The fill follows the TV's volume even while the headphones symbol is shown.
    shown.fill = volume ? static_cast<double>(volume->level) / 100 : unknownFill;
    shown.pulses = listening == ListeningStatus::syncing;
    shown.accessibilityLabel = localized(listening ? "Sound, playing on this computer" : "Sound, playing on the TV");
    shown.help = localized(listening ? "The sound plays on this computer (↑ and ↓)"
                                     : "TV volume, or play the sound on this computer (↑ and ↓)");
    return shown;
}

std::string Popover::choiceLabel() { return localized("Play the sound on"); }
std::string Popover::televisionOption() { return localized(" TV"); }
std::string Popover::computerOption() { return localized(" This Computer"); }
std::string Popover::choiceHelp() {
    return localized("Play the sound on this computer, for headphones, while the TV goes quiet");
}
std::string Popover::noVolumeControl() { return localized("This TV doesn’t let Vistagon change its volume."); }

Popover popover(const std::optional<ListeningStatus>& listening, bool canListen, bool hasVolumeControl) {
    Popover shown;
    shown.onComputer = listening.has_value();
    // While the sound plays here the choice stays open whatever canListen says, so that it can be
    // sent back to the TV.
    shown.available = shown.onComputer || canListen;
    shown.choiceOpacity = shown.available ? 1 : 0.5;
    if (!shown.available)
        shown.note =
            localized("To hear it on this computer, play a video or a recorded stream from Vistagon on this TV.");
    // Sound on this computer comes first, so a TV without volume control still gets the computer's
    // row then.
    shown.body = shown.onComputer   ? PopoverBody::computer
                 : hasVolumeControl ? PopoverBody::television
                                    : PopoverBody::noVolumeControl;
    return shown;
}

// Writing the value already in effect must not start or end a session a second time.
bool choiceStartsCommand(bool picked, bool onComputer) { return picked != onComputer; }

bool opensWithVolumeRead(bool hasVolumeControl) { return hasVolumeControl; }

std::string TelevisionRow::sliderLabel() { return localized("TV volume"); }

TelevisionRow televisionRow(const std::optional<TelevisionVolume>& volume) {
    TelevisionRow row;
    const bool muted = volume && volume->muted;
    row.muteSymbol = muted ? "speaker.slash.fill" : "speaker.fill";
    row.muteLabel = localized(muted ? "Unmute" : "Mute");
    row.muteHelp = localized(muted ? "Unmute the TV" : "Mute the TV");
    // The button asks for the opposite of the present state.
    row.muteSends = !muted;
    row.sliderEnabled = volume.has_value();
    row.sliderValue = volume ? static_cast<double>(volume->level) : 0;
    // An unknown volume also reads as 0 here; the disabled slider and the dash tell it apart from
    // a real level 0.
    row.accessibilityValue = volume ? volume->level : 0;
    row.number = volume ? std::to_string(volume->level) : "–";
    return row;
}

TelevisionVolume draggedVolume(double value, const std::optional<TelevisionVolume>& shown) {
    // The finite check comes first because clamping lets NaN through and converting NaN to an
    // integer is undefined. Infinity gives 0 too, not 100. Otherwise 42.5 becomes 43 and 130
    // becomes 100.
    const auto level = std::isfinite(value) ? static_cast<std::int64_t>(std::round(std::clamp(value, 0.0, 100.0))) : 0;
    return TelevisionVolume{level, shown && shown->muted};
}

std::string ComputerRow::sliderLabel() { return localized("Volume on this computer"); }
std::string ComputerRow::help() { return localized("The computer’s volume, the same as in the sound settings"); }

ComputerRow computerRow(const std::optional<double>& level) {
    ComputerRow row;
    // Returning early leaves the slider and the percentage at 0, so the note has to be checked
    // before they are used.
    if (!level) {
        row.note = localized("Set the volume on the computer’s output device.");
        return row;
    }
    row.sliderValue = *level;
    // Only the percentage is rounded: 0.625 shows 63 while the slider stays at 0.625.
    row.percent = static_cast<std::int64_t>(std::round(*level * 100));
    return row;
}

std::string TimingRow::title() { return localized("Sound timing"); }
std::string TimingRow::earlierLabel() { return localized("Sound Earlier"); }
std::string TimingRow::earlierHelp() { return localized("Sound earlier, if you hear it after the picture"); }
std::string TimingRow::laterLabel() { return localized("Sound Later"); }
std::string TimingRow::laterHelp() { return localized("Sound later, if you hear it before the picture"); }

std::string statusText(ListeningStatus status) {
    switch (status) {
    case ListeningStatus::listening: return localized("In time with the TV’s picture");
    case ListeningStatus::paused: return localized("Paused with the TV");
    // An ended session shares the searching text with one that is still syncing.
    case ListeningStatus::syncing:
    case ListeningStatus::ended: break;
    }
    return localized("Finding the TV’s position…");
}

std::string delayText(double delay, std::string_view locale) {
    // Two decimals are needed to show a single 0.05 s step.
    return localized("{} s", localizedNumber::format(delay, delaySkeleton, locale));
}

std::string delayAccessibilityLabel(double delay, std::string_view locale) {
    return localized("Sound delay: {} seconds", localizedNumber::format(delay, delaySkeleton, locale));
}

}  // namespace vistagon::sound
