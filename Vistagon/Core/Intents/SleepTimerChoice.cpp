/*
 * Keeps each sleep timer choice's raw text, shown text and delay in one table, from which the
 * functions here answer. Choices are looked up by position, raw texts by a search through the
 * rows. Only the shown text is localized; the raw text stays the same in every language.
 */
#include "Vistagon/Core/Intents/SleepTimerChoice.h"

#include <chrono>

#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

using namespace std::chrono_literals;

struct ChoiceRow {
    SleepTimerChoice choice;
    std::string_view raw;
    std::string_view shown;
    /// Absent for the two choices that are no moment.
    std::optional<std::chrono::seconds> after;
};

// Rows stand in the order of the enum's values, because rowOf uses the value as an index; a new
// choice needs its row at the same place.
constexpr std::array<ChoiceRow, 6> choiceRows{{
    {SleepTimerChoice::fifteen, "fifteen", "In 15 minutes", 900s},
    {SleepTimerChoice::thirty, "thirty", "In 30 minutes", 1800s},
    {SleepTimerChoice::sixty, "sixty", "In 60 minutes", 3600s},
    {SleepTimerChoice::ninety, "ninety", "In 90 minutes", 5400s},
    {SleepTimerChoice::endOfVideo, "endOfVideo", "At the end of the video", std::nullopt},
    {SleepTimerChoice::off, "off", "Off", std::nullopt},
}};

// A value outside the enum makes at() throw std::out_of_range instead of reading past the table.
const ChoiceRow& rowOf(SleepTimerChoice choice) { return choiceRows.at(static_cast<std::size_t>(choice)); }

}  // namespace

std::string_view rawValue(SleepTimerChoice choice) { return rowOf(choice).raw; }

std::optional<SleepTimerChoice> sleepTimerChoice(std::string_view raw) {
    for (const auto& row : choiceRows)
        if (row.raw == raw)
            return row.choice;
    return std::nullopt;
}

std::string displayName(SleepTimerChoice choice) { return localized(rowOf(choice).shown); }

std::optional<SleepTimer> sleepTimer(SleepTimerChoice choice, SleepTimer::Date now) {
    const auto& row = rowOf(choice);
    // For example, thirty at 20:00 gives a timer for 20:30.
    if (row.after)
        return SleepTimer::at(now + *row.after);
    if (choice == SleepTimerChoice::endOfVideo)
        return SleepTimer::endOfVideo();
    // Only off gets this far: it has no delay and is not the end of the video.
    return std::nullopt;
}

}  // namespace vistagon
