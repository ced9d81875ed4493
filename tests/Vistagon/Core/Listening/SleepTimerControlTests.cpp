/*
 * Checks the sleep timer's menu, what choosing an entry leads to, and the button's label as time
 * passes. menu() makes the items, choose() turns one into a timer and label() turns a timer into
 * text. The current time is passed in, so the tests count from one fixed moment and never wait.
 */
#include "Vistagon/Core/Listening/SleepTimerControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using sleepTimerControl::Item;

// 21:00:00 on some day.
const WallTime nine = WallTime(std::chrono::hours(24 * 20000 + 21));

// Turns dividers into a dash, so that order and divider position can be compared as plain strings.
std::vector<std::string> titles(const std::vector<Item>& items) {
    std::vector<std::string> result;
    for (const auto& item : items)
        result.push_back(item.kind == Item::Kind::divider ? "—" : item.title);
    return result;
}

TEST(SleepTimerMenu, OffersTurningOffOnlyWhileATimerIsSet) {
    const std::vector<std::string> choices{"In 15 Minutes", "In 30 Minutes", "In 60 Minutes", "In 90 Minutes",
                                           "At the End of This Video"};
    EXPECT_EQ(titles(sleepTimerControl::menu(false)), choices);
    auto withTimer = choices;
    withTimer.push_back("—");
    withTimer.push_back("Turn Off Sleep Timer");
    EXPECT_EQ(titles(sleepTimerControl::menu(true)), withTimer);
}

TEST(SleepTimerMenu, ChoicesReplaceTheTimerWithinOneMinuteAndOneDay) {
    const auto items = sleepTimerControl::menu(true);
    EXPECT_EQ(sleepTimerControl::choose(items[1], nine)->timer, SleepTimer::at(nine + 30min));
    EXPECT_EQ(sleepTimerControl::choose(items[4], nine)->timer, SleepTimer::endOfVideo());
    // A divider gives no choice at all, so a timer that is set stays. The turn-off entry below
    // gives a choice whose timer is empty, which removes it. The two must not be confused.
    EXPECT_EQ(sleepTimerControl::choose(items[5], nine), std::nullopt);
    EXPECT_EQ(sleepTimerControl::choose(items[6], nine), (sleepTimerControl::Choice{std::nullopt}));
    // Minutes are limited at both ends: 0 and -5 become one minute, and 5000 becomes 24 hours,
    // which is 1440 minutes.
    EXPECT_EQ(sleepTimerControl::choose(Item{Item::Kind::minutes, "", 0}, nine)->timer, SleepTimer::at(nine + 1min));
    EXPECT_EQ(sleepTimerControl::choose(Item{Item::Kind::minutes, "", -5}, nine)->timer, SleepTimer::at(nine + 1min));
    EXPECT_EQ(sleepTimerControl::choose(Item{Item::Kind::minutes, "", 5000}, nine)->timer, SleepTimer::at(nine + 24h));
}

TEST(SleepTimerLabel, CountsWholeMinutesUpUntilTheModelRemovesTheTimer) {
    EXPECT_EQ(sleepTimerControl::label(std::nullopt, nine),
              (sleepTimerControl::Label{"moon.zzz", std::nullopt, "Sleep timer", false}));

    const auto timer = SleepTimer::at(nine + 30min);
    struct Case {
        WallTime at;
        const char* title;
    };
    // Minutes left are rounded up: after 50 seconds 29:10 remains and reads 30, after 60 seconds
    // exactly 29 remains. At the end and past it the label stays at 1.
    const Case cases[] = {{nine, "30 min"},       {nine + 50s, "30 min"},        {nine + 60s, "29 min"},
                          {nine + 70s, "29 min"}, {nine + 29min + 30s, "1 min"}, {nine + 30min, "1 min"},
                          {nine + 45min, "1 min"}};
    for (const auto& c : cases)
        EXPECT_EQ(sleepTimerControl::label(timer, c.at).title, c.title);
    EXPECT_EQ(sleepTimerControl::label(timer, nine + 50s),
              (sleepTimerControl::Label{"moon.zzz.fill", "30 min", "Sleep timer, 30 min left", true}));
    EXPECT_EQ(sleepTimerControl::label(SleepTimer::endOfVideo(), nine),
              (sleepTimerControl::Label{"moon.zzz.fill", "End", "Sleep timer, stops at the end of this video", true}));
}

}  // namespace
}  // namespace vistagon
