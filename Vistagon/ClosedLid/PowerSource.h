#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "Platform/Logind.h"

namespace vistagon {

/// A snapshot of what feeds the machine, read from the kernel's power supplies. Stateless; callable from any thread.
struct PowerSource {
    /// The battery feeds the machine: a system battery discharges and no mains or USB supply is online.
    bool onBattery = false;
    /// Charge of the first internal battery in whole percent; absent without one or without usable capacities.
    std::optional<int> percent;

    bool operator==(const PowerSource&) const = default;

    static constexpr const char* defaultRoot = "/sys/class/power_supply";

    /// The snapshot of this moment from the supplies under `root`, in name order. Never fails: with nothing
    /// readable it is not on battery, with no percentage.
    static PowerSource current(const std::filesystem::path& root = defaultRoot);

    /// The charge of one supply folder: absent unless it is a battery of the system (not a UPS, not a device's
    /// battery such as a mouse's) with usable capacities. Energy, else charge, now × 100 ÷ full, truncated and not
    /// clamped; else the kernel's own "capacity".
    static std::optional<int> percentOf(const std::filesystem::path& supply);
};

/// Whether the lid is closed: absent when the machine reports no lid (no entry under `lidRoot`). With a lid, logind's
/// "LidClosed" when logind answers, else the lid's own state file.
std::optional<bool> lidClosedState(const std::filesystem::path& lidRoot = "/proc/acpi/button/lid",
                                   const std::function<Logind::Answer<bool>()>& logindLidClosed = Logind::lidClosed);

}  // namespace vistagon
