/*
 * Turns small attribute files into the three facts the closed-lid policy needs: battery charge,
 * whether the machine runs on its battery, and whether its lid is closed. Each call reads afresh
 * and keeps nothing; a value that cannot be read becomes an absent optional or simply doesn't
 * count.
 */
#include "Vistagon/ClosedLid/PowerSource.h"

#include <array>
#include <string_view>

#include "Vistagon/ClosedLid/SysfsAttribute.h"

namespace vistagon {

namespace {

// Supplies that feed the machine from outside when online (the kernel's names).
constexpr std::array<std::string_view, 5> externalTypes = {"Mains", "USB", "USB_C", "USB_PD", "Wireless"};

bool isSystemBattery(const std::filesystem::path& supply) {
    // A peripheral's battery (a mouse, a headset) has the scope "Device"; the machine's own has none or "System".
    return readAttribute(supply / "type") == "Battery" && readAttribute(supply / "scope") != "Device";
}

std::optional<int> ratio(const std::filesystem::path& supply, const char* now, const char* full) {
    const auto current = readIntegerAttribute(supply / now);
    const auto maximum = readIntegerAttribute(supply / full);
    if (!current || !maximum || *maximum <= 0)
        return std::nullopt;
    // Multiplying first keeps the fraction: 30 of 40 gives 75, where an integer 30 / 40 would give
    // 0. The result is cut, not rounded, so 199 of 1000 is 19 and falls below the policy's
    // threshold of 20.
    return static_cast<int>(*current * 100 / *maximum);
}

}  // namespace

std::optional<int> PowerSource::percentOf(const std::filesystem::path& supply) {
    if (!isSystemBattery(supply))
        return std::nullopt;
    if (const auto energy = ratio(supply, "energy_now", "energy_full"))
        return energy;
    if (const auto charge = ratio(supply, "charge_now", "charge_full"))
        return charge;
    const auto capacity = readIntegerAttribute(supply / "capacity");
    if (!capacity)
        return std::nullopt;
    return static_cast<int>(*capacity);
}

PowerSource PowerSource::current(const std::filesystem::path& root) {
    PowerSource snapshot;
    bool externalOnline = false;
    bool discharging = false;
    for (const auto& supply : sortedEntries(root)) {
        const auto type = readAttribute(supply / "type").value_or("");
        for (const auto external : externalTypes)
            if (type == external && readIntegerAttribute(supply / "online") == 1)
                externalOnline = true;
        if (isSystemBattery(supply) && readAttribute(supply / "status") == "Discharging")
            discharging = true;
        // The first system battery with a readable charge sets the percentage; later ones still
        // count for discharging.
        if (!snapshot.percent)
            snapshot.percent = percentOf(supply);
    }
    // An online external supply outweighs a discharging battery, and with no system battery this
    // stays false.
    snapshot.onBattery = discharging && !externalOnline;
    return snapshot;
}

std::optional<bool> lidClosedState(const std::filesystem::path& lidRoot,
                                   const std::function<Logind::Answer<bool>()>& logindLidClosed) {
    for (const auto& lid : sortedEntries(lidRoot)) {
        // "state:      open" or "state:      closed"
        const auto state = readAttribute(lid / "state");
        if (!state)
            continue;
        // Asked only once a lid entry has a readable state, so a machine without one stays absent;
        // logind's answer then wins over the entry's text.
        if (const auto answer = logindLidClosed(); answer.value)
            return *answer.value;
        if (state->ends_with("closed"))
            return true;
        if (state->ends_with("open"))
            return false;
    }
    return std::nullopt;
}

}  // namespace vistagon
