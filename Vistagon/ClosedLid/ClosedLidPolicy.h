#pragma once

#include <optional>
#include <string_view>

#include "Vistagon/ClosedLid/ThermalState.h"

namespace vistagon {

/// The one decision of closed-lid playback: whether the machine must be held awake with its lid closed now and, if
/// not, why. Pure: no state, no I/O; callable from any thread.
namespace ClosedLidPolicy {

enum class Decision {
    hold,        ///< keep the machine awake with the lid closed now
    notAllowed,  ///< the feature is off, there is no lid, or the helper is not approved: end any hold at once
    idle,        ///< allowed, but nothing plays: end a hold only after the idle grace period
    lowBattery,  ///< on battery below 20 %: end any hold at once
    hot,         ///< serious or critical heat: end any hold at once
};

/// The bare case name, as log lines write it: "hold", "notAllowed", "idle", "lowBattery", "hot".
std::string_view name(Decision decision);

/// The four yes-or-no inputs, in this order.
struct Flags {
    bool enabled = false;    ///< the user's switch is on and the machine has a lid
    bool approved = false;   ///< the power helper's registration state is on
    bool playing = false;    ///< something plays or streams from this machine now
    bool onBattery = false;  ///< the machine runs on its battery
};

/// Battery charge below this (whole percent) on battery is `lowBattery`.
inline constexpr int batteryThreshold = 20;

/// The decision; every combination of inputs has exactly one.
Decision decide(Flags flags, std::optional<int> percent, ThermalState thermal);

}  // namespace ClosedLidPolicy

}  // namespace vistagon
