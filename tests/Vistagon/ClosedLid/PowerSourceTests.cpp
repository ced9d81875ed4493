/*
 * Checks the functions that derive the power source, the lid state and the thermal state from
 * small text files laid out as the kernel shows them. Each takes its root folder as an argument,
 * so the tests build a temporary tree, call the function and compare the result. Power and thermal
 * cases come from tables whose label is printed on a mismatch. The lid test also passes in a
 * function that answers for logind.
 */
#include "Vistagon/ClosedLid/PowerSource.h"

#include <gtest/gtest.h>

#include "Vistagon/ClosedLid/ThermalState.h"
#include "tests/support/TestSupport.h"

namespace vistagon {
namespace {

using Attributes = std::map<std::string, std::string>;

// A fake sysfs folder: one subfolder per supply or zone, one file per attribute.
void makeEntry(const std::filesystem::path& folder, const Attributes& attributes) {
    std::filesystem::create_directories(folder);
    // The kernel ends its attributes with a newline, so the files do too, and the readers must
    // cope with it.
    for (const auto& [name, value] : attributes)
        test::writeFile(folder / name, value + "\n");
}

TEST(PowerSource, ReadsTheMachinesSuppliesLikeTheKernelShowsThem) {
    const Attributes mainsOnline = {{"type", "Mains"}, {"online", "1"}};
    const Attributes mainsOffline = {{"type", "Mains"}, {"online", "0"}};
    const Attributes discharging = {
        {"type", "Battery"}, {"status", "Discharging"}, {"energy_now", "431"}, {"energy_full", "500"}};
    struct Case {
        std::string label;
        std::map<std::string, Attributes> supplies;
        // First whether the machine runs on battery, then the charge in percent, absent if no
        // battery yields one.
        PowerSource expected;
    };
    // Charge is now * 100 / full: 431 of 500 is 86.2 and expected as 86, 2000 of 4000 is 50, and
    // 550 of 500 stays 110. Mains that are online win over a battery that says "Discharging". The
    // UPS being online doesn't count as plugged in, and the mouse's 40 is passed over because its
    // scope is "Device".
    const std::vector<Case> cases = {
        {"a desktop without supplies", {}, {false, std::nullopt}},
        {"on battery, truncated not rounded", {{"AC", mainsOffline}, {"BAT0", discharging}}, {true, 86}},
        {"plugged in", {{"AC", mainsOnline}, {"BAT0", discharging}}, {false, 86}},
        {"a UPS and a mouse before the battery",
         {{"A-ups", {{"type", "UPS"}, {"capacity", "50"}, {"online", "1"}}},
          {"B-mouse", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "40"}, {"status", "Discharging"}}},
          {"BAT0",
           {{"type", "Battery"},
            {"scope", "System"},
            {"status", "Discharging"},
            {"charge_now", "2000"},
            {"charge_full", "4000"}}}},
         {true, 50}},
        {"a first battery with a full capacity of 0 gives way to the next",
         {{"BAT0", {{"type", "Battery"}, {"energy_now", "5"}, {"energy_full", "0"}, {"status", "Unknown"}}},
          {"BAT1", {{"type", "Battery"}, {"capacity", "77"}, {"status", "Charging"}}}},
         {false, 77}},
        {"above full is passed on",
         {{"BAT0", {{"type", "Battery"}, {"energy_now", "550"}, {"energy_full", "500"}}}},
         {false, 110}},
        {"unreadable capacities",
         {{"BAT0", {{"type", "Battery"}, {"energy_now", "lots"}, {"energy_full", "500"}}}},
         {false, std::nullopt}},
    };
    for (const auto& [label, supplies, expected] : cases) {
        // A new folder for each case keeps supplies of an earlier one from being read again.
        test::TemporaryFolder root;
        for (const auto& [name, attributes] : supplies)
            makeEntry(root / name, attributes);
        EXPECT_EQ(PowerSource::current(root.path()), expected) << label;
    }
    // A folder that can't be found gives the same result as a desktop without supplies, not an
    // exception.
    EXPECT_EQ(PowerSource::current("/nonexistent"), (PowerSource{false, std::nullopt}));
}

// Three rules in order: without an entry the state is absent, with one logind's answer counts, and
// the state file decides only when logind gives none.
TEST(PowerSource, TheLidIsAbsentWithoutALidEntryAndLogindSpeaksForOneThatIsThere) {
    test::TemporaryFolder root;
    // The error text depends on whether there is an answer, not on its value, so "open" (false)
    // also comes with an empty error.
    const auto logindSays = [](std::optional<bool> closed) {
        return [closed] { return Logind::Answer<bool>{closed, closed ? "" : "no system bus"}; };
    };
    EXPECT_EQ(lidClosedState(root / "lid", logindSays(true)), std::nullopt) << "no lid, whatever logind says";

    test::writeFile(root / "lid" / "LID0" / "state", "state:      closed\n");
    EXPECT_EQ(lidClosedState(root / "lid", logindSays(std::nullopt)), true);
    // The file still says closed here, so false can come only from logind; the last check is the
    // reverse.
    EXPECT_EQ(lidClosedState(root / "lid", logindSays(false)), false);
    test::writeFile(root / "lid" / "LID0" / "state", "state:      open\n");
    EXPECT_EQ(lidClosedState(root / "lid", logindSays(std::nullopt)), false);
    EXPECT_EQ(lidClosedState(root / "lid", logindSays(true)), true);
}

TEST(ThermalState, TheHottestZoneDecidesByTheTripPointsItPassed) {
    struct Case {
        std::string label;
        std::map<std::string, Attributes> zones;
        ThermalState expected;
    };
    // Temperatures are in thousandths of a degree Celsius, so 60000 is 60 °C.
    const Attributes trips = {{"trip_point_0_type", "active"},   {"trip_point_0_temp", "60000"},
                              {"trip_point_1_type", "passive"},  {"trip_point_1_temp", "80000"},
                              {"trip_point_2_type", "hot"},      {"trip_point_2_temp", "95000"},
                              {"trip_point_3_type", "critical"}, {"trip_point_3_temp", "105000"}};
    // Each zone gets its own copy of the trip points, with only the temperature differing.
    const auto zone = [&](const char* temperature) {
        auto attributes = trips;
        attributes["temp"] = temperature;
        return attributes;
    };
    // Reaching a trip is enough: 60000 equals the active one and gives fair. 85000 lies between
    // passive and hot and gives serious, while 96000 has passed hot and is already critical, below
    // the critical trip at 105000. A trip at 0 must be skipped, or 40000 would count as critical.
    // Without trips even 120000 stays nominal, and the folder name decides what is a zone.
    const std::vector<Case> cases = {
        {"no zones", {}, ThermalState::nominal},
        {"cool", {{"thermal_zone0", zone("45000")}}, ThermalState::nominal},
        {"fans", {{"thermal_zone0", zone("60000")}}, ThermalState::fair},
        {"throttling", {{"thermal_zone0", zone("85000")}}, ThermalState::serious},
        {"hot", {{"thermal_zone0", zone("96000")}}, ThermalState::critical},
        {"the hotter of two",
         {{"thermal_zone0", zone("30000")}, {"thermal_zone1", zone("81000")}},
         ThermalState::serious},
        {"a zone without trips", {{"thermal_zone0", {{"temp", "120000"}}}}, ThermalState::nominal},
        {"unused trips read 0",
         {{"thermal_zone0", {{"temp", "40000"}, {"trip_point_0_type", "critical"}, {"trip_point_0_temp", "0"}}}},
         ThermalState::nominal},
        {"not a zone", {{"cooling_device0", zone("99000")}}, ThermalState::nominal},
    };
    for (const auto& [label, zones, expected] : cases) {
        test::TemporaryFolder root;
        for (const auto& [name, attributes] : zones)
            makeEntry(root / name, attributes);
        EXPECT_EQ(currentThermalState(root.path()), expected) << label;
    }
}

}  // namespace
}  // namespace vistagon
