#include "Vistagon/ClosedLid/ClosedLidPolicy.h"

namespace vistagon::ClosedLidPolicy {

std::string_view name(Decision decision) {
    switch (decision) {
    case Decision::hold: return "hold";
    case Decision::notAllowed: return "notAllowed";
    case Decision::idle: return "idle";
    case Decision::lowBattery: return "lowBattery";
    case Decision::hot: return "hot";
    }
    return "notAllowed";
}

Decision decide(Flags flags, std::optional<int> percent, ThermalState thermal) {
    // The order is the rule: nothing playing is idle before battery and heat are looked at; low battery beats heat.
    if (!(flags.enabled && flags.approved && flags.playing))
        return flags.enabled && flags.approved ? Decision::idle : Decision::notAllowed;
    if (flags.onBattery && percent && *percent < batteryThreshold)
        return Decision::lowBattery;
    if (thermal >= ThermalState::serious)
        return Decision::hot;
    return Decision::hold;
}

}  // namespace vistagon::ClosedLidPolicy
