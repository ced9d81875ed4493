/*
 * Rates the heat of the machine by comparing each thermal zone's temperature with that zone's own
 * trip points. The trip kind gives a state, the highest state reached gives the zone's, and the
 * highest zone gives the result. Both steps use std::max on the enumeration, so its values must
 * stay in rising order.
 */
#include "Vistagon/ClosedLid/ThermalState.h"

#include <algorithm>
#include <optional>
#include <string>

#include "Vistagon/ClosedLid/SysfsAttribute.h"

namespace vistagon {

namespace {

// What reaching a trip point of each kind means for the machine.
std::optional<ThermalState> stateAtTrip(const std::string& type) {
    if (type == "critical" || type == "hot")
        return ThermalState::critical;
    if (type == "passive")
        return ThermalState::serious;
    if (type == "active")
        return ThermalState::fair;
    // Other kinds say nothing about heat here and are skipped.
    return std::nullopt;
}

// With trips passive at 80000 and critical at 100000, a reading of 85000 reaches only the first,
// so the zone is serious. A zone without a readable temperature is nominal.
ThermalState zoneState(const std::filesystem::path& zone) {
    auto state = ThermalState::nominal;
    const auto temperature = readIntegerAttribute(zone / "temp");
    if (!temperature)
        return state;
    // Trips are numbered from 0 without a known count; the first missing type file ends the
    // search.
    for (int trip = 0;; ++trip) {
        const auto prefix = "trip_point_" + std::to_string(trip);
        const auto type = readAttribute(zone / (prefix + "_type"));
        if (!type)
            break;
        const auto at = stateAtTrip(*type);
        const auto tripTemperature = readIntegerAttribute(zone / (prefix + "_temp"));
        // Unused trip points read 0 or less on some machines.
        if (at && tripTemperature && *tripTemperature > 0 && *temperature >= *tripTemperature)
            state = std::max(state, *at);
    }
    return state;
}

}  // namespace

std::string_view thermalStateName(ThermalState state) {
    switch (state) {
    case ThermalState::nominal: return "nominal";
    case ThermalState::fair: return "fair";
    case ThermalState::serious: return "serious";
    case ThermalState::critical: return "critical";
    }
    return "nominal";
}

ThermalState currentThermalState(const std::filesystem::path& root) {
    auto state = ThermalState::nominal;
    for (const auto& zone : sortedEntries(root, "thermal_zone"))
        state = std::max(state, zoneState(zone));
    return state;
}

}  // namespace vistagon
