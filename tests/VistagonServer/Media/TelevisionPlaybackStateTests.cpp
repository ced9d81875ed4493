/*
 * Checks that playback states and their texts convert both ways, and that a text must match in
 * full, case and spaces included.
 */
#include "VistagonServer/Media/TelevisionPlaybackState.h"

#include <gtest/gtest.h>

namespace vistagon {
namespace {

using State = TelevisionPlaybackState;

// Unknown and unavailable have texts of their own, so they survive the round trip too.
TEST(TelevisionPlaybackState, RawValuesConvertBothWays) {
    const std::vector<std::pair<State, std::string_view>> cases{
        {State::playing, "PLAYING"},         {State::paused, "PAUSED_PLAYBACK"}, {State::stopped, "STOPPED"},
        {State::loading, "TRANSITIONING"},   {State::idle, "NO_MEDIA_PRESENT"},  {State::unknown, "unknown"},
        {State::unavailable, "unavailable"},
    };
    for (const auto& [state, text] : cases) {
        EXPECT_EQ(rawValue(state), text);
        EXPECT_EQ(televisionPlaybackState(text), state) << text;
    }
}

TEST(TelevisionPlaybackState, OtherTextsAreNoState) {
    // An unfamiliar text gives no state at all, which the caller can tell from State::unknown.
    for (const std::string_view text :
         {"playing", "PLAYING ", " PLAYING", "Unknown", "RECORDING", "PAUSED_RECORDING", ""})
        EXPECT_EQ(televisionPlaybackState(text), std::nullopt) << '"' << text << '"';
}

}  // namespace
}  // namespace vistagon
