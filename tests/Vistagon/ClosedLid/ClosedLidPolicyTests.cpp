/*
 * Pins the pure function that decides whether the computer may be held awake with its lid closed.
 * The rules apply in a fixed order: permission first, then playback, then battery, then heat, and
 * a hold when none of them objects. The first test walks through chosen rows, mostly at the
 * borders between two rules; the second runs through combinations of all inputs and checks the
 * first two rules against a plain formula.
 */
#include "Vistagon/ClosedLid/ClosedLidPolicy.h"

#include <gtest/gtest.h>

namespace vistagon {
namespace {

using ClosedLidPolicy::Decision;
using ClosedLidPolicy::Flags;
using enum ThermalState;

TEST(ClosedLidPolicy, DecisionTable) {
    struct Case {
        Flags flags;  // enabled, approved, playing, onBattery
        std::optional<int> percent;
        ThermalState thermal;
        Decision expected;
    };
    const std::vector<Case> cases = {
        // Nothing plays: idle before battery and heat are looked at.
        {{true, true, false, true}, 5, critical, Decision::idle},
        {{true, true, false, false}, std::nullopt, nominal, Decision::idle},
        // Off or unapproved: never allowed, whatever else holds.
        {{true, false, true, false}, 100, nominal, Decision::notAllowed},
        {{false, true, true, false}, 100, nominal, Decision::notAllowed},
        {{false, false, false, true}, 3, critical, Decision::notAllowed},
        {{false, true, false, false}, std::nullopt, nominal, Decision::notAllowed},
        // Battery: below 20 % on battery, exactly 20 % still holds.
        {{true, true, true, true}, 19, nominal, Decision::lowBattery},
        {{true, true, true, true}, 20, nominal, Decision::hold},
        {{true, true, true, true}, 0, nominal, Decision::lowBattery},
        {{true, true, true, true}, std::nullopt, nominal, Decision::hold},
        {{true, true, true, true}, std::nullopt, serious, Decision::hot},
        // On mains power the charge is ignored.
        {{true, true, true, false}, 3, nominal, Decision::hold},
        {{true, true, true, false}, 3, fair, Decision::hold},
        {{true, true, true, false}, 3, serious, Decision::hot},
        // Low battery wins over heat.
        {{true, true, true, true}, 10, critical, Decision::lowBattery},
        {{true, true, true, false}, 100, fair, Decision::hold},
        {{true, true, true, false}, 100, critical, Decision::hot},
    };
    // On a failure the four flags print as digits, so 1101 means enabled, approved, not playing,
    // on battery.
    for (const auto& [flags, percent, thermal, expected] : cases)
        EXPECT_EQ(ClosedLidPolicy::decide(flags, percent, thermal), expected)
            << flags.enabled << flags.approved << flags.playing << flags.onBattery << " "
            << (percent ? std::to_string(*percent) : "none") << " " << thermalStateName(thermal);
}

TEST(ClosedLidPolicy, EveryCombinationHasOneDecisionWithItsLogName) {
    const std::vector<std::string> names = {"hold", "notAllowed", "idle", "lowBattery", "hot"};
    // The cast ties each name to the numeric value of its enumerator, so reordering the
    // enumeration fails here although no rule changed.
    for (int decision = 0; decision < 5; ++decision)
        EXPECT_EQ(ClosedLidPolicy::name(static_cast<Decision>(decision)), names[decision]);
    // Each bit is one flag: 5 is binary 0101, which means enabled and playing, but neither
    // approved nor on battery. With three charges on both sides of the limit or unknown, and four
    // thermal states, this gives 16 × 3 × 4 = 192 combinations.
    for (int bits = 0; bits < 16; ++bits)
        for (const std::optional<int> percent : {std::optional<int>(), std::optional<int>(19), std::optional<int>(20)})
            for (const auto thermal : {nominal, fair, serious, critical}) {
                const Flags flags{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
                const auto decision = ClosedLidPolicy::decide(flags, percent, thermal);
                const bool allowed = flags.enabled && flags.approved;
                // Compares both ways: the decision must appear when permission is missing and must
                // not appear otherwise.
                EXPECT_EQ(decision == Decision::notAllowed, !allowed);
                EXPECT_EQ(decision == Decision::idle, allowed && !flags.playing);
            }
}

}  // namespace
}  // namespace vistagon
