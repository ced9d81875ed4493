/*
 * Checks the privacy page, which offers a choice for crash reports and a switch for usage
 * statistics. A change is first stored in the defaults and then handed to the service through
 * applyMode or applyStatistics; if storing fails, the service is not told and the old value stays
 * on show with a failure. The fixture records both callbacks in one list and the signals in
 * another, so a test can tell applying a choice from counting it.
 */
#include "Vistagon/Core/Settings/PrivacySettings.h"

#include <gtest/gtest.h>

#include "Vistagon/Core/Analytics.h"
#include "tests/Vistagon/Core/Settings/SettingsFixture.h"

namespace vistagon {
namespace {

using Mode = Diagnostics::Mode;

class PrivacySettingsTest : public testing::Test {
protected:
    PrivacySettings make(bool crashReports = true, bool statistics = true) {
        PrivacySettings::Services services{fixture.defaults};
        services.crashReportsAvailable = crashReports;
        services.statisticsAvailable = statistics;
        // Both callbacks write to the same list, so an expectation on it also shows that the other
        // service was left alone.
        services.applyMode = [this](Mode mode) { applied.push_back(std::string(Diagnostics::rawValue(mode))); };
        services.applyStatistics = [this](bool on) { applied.push_back(on ? "statistics on" : "statistics off"); };
        services.signal = fixture.signal();
        return PrivacySettings(std::move(services));
    }

    test::SettingsFixture fixture;
    std::vector<std::string> applied;
};

TEST_F(PrivacySettingsTest, EachRowOnlyWithItsServiceAndADividerOnlyBetweenTwo) {
    struct Case {
        bool crash, statistics, divider;
    };
    for (const auto& entry : std::vector<Case>{{true, true, true}, {true, false, false}, {false, true, false}}) {
        const auto state = make(entry.crash, entry.statistics).state();
        EXPECT_EQ(state.crashReports.has_value(), entry.crash);
        EXPECT_EQ(state.statistics.has_value(), entry.statistics);
        EXPECT_EQ(state.divider, entry.divider);
    }
    const auto state = make().state();
    std::vector<std::string> options;
    for (const auto& option : state.crashReports->options)
        options.push_back(option.text);
    EXPECT_EQ(options, (std::vector<std::string>{"Ask Each Time", "Always Send", "Never Send"}));
    EXPECT_TRUE(state.statistics->toggle.on) << "on unless turned off";
}

TEST_F(PrivacySettingsTest, AnUnknownChoiceShowsAsAskAndAChangeIsCountedOnlyWhenTheModeChanges) {
    fixture.defaults.setString(Diagnostics::modeKey, "sometimes");
    auto page = make();
    EXPECT_EQ(page.state().crashReports->selected, Mode::ask);
    // Ask is already the mode on show, but the stored text is still "sometimes". The choice is
    // therefore written and applied, while no signal is sent because the user sees no change.
    page.setMode(Mode::ask);
    EXPECT_EQ(fixture.defaults.stringValue(Diagnostics::modeKey), "ask") << "choosing replaces the unknown text";
    EXPECT_TRUE(fixture.signals.empty()) << "the mode shown did not change";
    page.setMode(Mode::always);
    page.setMode(Mode::always);
    EXPECT_EQ(fixture.signals,
              std::vector<test::SettingsFixture::Signal>{test::SettingsFixture::changed("crashReports", "always")});
    // Three choices, two entries: the second "always" finds the same text stored and is not
    // applied again.
    EXPECT_EQ(applied, (std::vector<std::string>{"ask", "always"}));
}

TEST_F(PrivacySettingsTest, TheStatisticsSwitchIsStoredAndAppliedWithoutASignal) {
    auto page = make();
    page.setUsageStatistics(false);
    EXPECT_EQ(fixture.defaults.boolValue(Analytics::settingKey), false);
    EXPECT_EQ(applied, std::vector<std::string>{"statistics off"});
    EXPECT_TRUE(fixture.signals.empty());
}

TEST_F(PrivacySettingsTest, AChoiceThatCannotBeStoredKeepsTheOldOneAndIsNotApplied) {
    auto page = make();
    fixture.breakWrites();
    page.setMode(Mode::never);
    page.setUsageStatistics(false);
    const auto state = page.state();
    EXPECT_EQ(state.crashReports->selected, Mode::ask);
    EXPECT_TRUE(state.crashReports->failure);
    EXPECT_TRUE(state.statistics->toggle.on);
    EXPECT_TRUE(state.statistics->toggle.failure);
    // Applying a choice that was not stored would make the service differ from the page until the
    // next start, so neither callback may run.
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(fixture.signals.empty());
}

}  // namespace
}  // namespace vistagon
