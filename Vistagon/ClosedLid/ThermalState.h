#pragma once

#include <filesystem>
#include <string_view>

namespace vistagon {

/// How hot the machine runs, in rising order (ordinals 0-3).
enum class ThermalState { nominal, fair, serious, critical };

std::string_view thermalStateName(ThermalState state);

/// The machine's thermal state from the kernel's thermal zones under `root`: the hottest zone decides. A zone at or
/// above a "hot" or "critical" trip point is critical, at or above a "passive" one (the kernel throttles) serious,
/// at or above an "active" one (the fans run) fair; otherwise, and without readable zones, nominal.
ThermalState currentThermalState(const std::filesystem::path& root = "/sys/class/thermal");

}  // namespace vistagon
