/*
 * Checks the texts, symbols and states behind the sound button, its popover and the rows inside
 * it. The functions under test take a listening status, a television volume or a level as plain
 * values and return what to show, so no television or audio device is needed. A missing listening
 * status means the sound plays on the TV, and a missing volume means it is not known. Tables of
 * cases cover the button, its icons and the delay texts.
 */
#include "Vistagon/Core/Listening/SoundControls.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Vistagon/Core/SymbolIcons.h"

namespace vistagon {
namespace {

using sound::ListeningStatus;
using sound::PopoverBody;

TEST(SoundButton, ShowsWhereTheSoundPlaysAndHowLoudTheTelevisionIs) {
    struct Case {
        const char* name;
        std::optional<ListeningStatus> listening;
        std::optional<TelevisionVolume> volume;
        const char* symbol;
        double fill;
        bool pulses;
    };
    // A listening status puts headphones on the button whatever the volume is, and only syncing
    // pulses. Muting changes the symbol but keeps the fill, so 40 muted still fills 0.4. An
    // unknown volume fills 0.66.
    const Case cases[] = {
        {"unknown volume", std::nullopt, std::nullopt, "speaker.wave.3.fill", 0.66, false},
        {"level 0", std::nullopt, TelevisionVolume{0, false}, "speaker.slash.fill", 0, false},
        {"40 muted", std::nullopt, TelevisionVolume{40, true}, "speaker.slash.fill", 0.4, false},
        {"40", std::nullopt, TelevisionVolume{40, false}, "speaker.wave.3.fill", 0.4, false},
        {"finding", ListeningStatus::syncing, std::nullopt, "headphones", 0.66, true},
        {"in time, TV silenced", ListeningStatus::listening, TelevisionVolume{0, false}, "headphones", 0, false},
        {"paused", ListeningStatus::paused, TelevisionVolume{30, false}, "headphones", 0.3, false},
    };
    for (const auto& c : cases) {
        // Several checks run for each case, so the trace tells which case a failure belongs to.
        SCOPED_TRACE(c.name);
        const auto shown = sound::button(c.listening, c.volume);
        EXPECT_EQ(shown.symbol, c.symbol);
        EXPECT_DOUBLE_EQ(shown.fill, c.fill);
        EXPECT_EQ(shown.pulses, c.pulses);
        // The label and the help depend on whether there is a status, not on which one it is.
        EXPECT_EQ(shown.accessibilityLabel,
                  c.listening ? "Sound, playing on this computer" : "Sound, playing on the TV");
        EXPECT_EQ(shown.help, c.listening ? "The sound plays on this computer (↑ and ↓)"
                                          : "TV volume, or play the sound on this computer (↑ and ↓)");
    }
}

TEST(SoundButton, DrawsTheDesktopVolumeIconOfItsFillBand) {
    struct Case {
        const char* symbol;
        double fill;
        const char* icon;
    };
    // For the speaker with waves the fill picks the icon: 0 is muted, up to 0.33 low, 0.66 still
    // medium and 0.67 high. An unknown volume, filled to 0.66 by the button, therefore draws the
    // medium icon. The slashed speaker stays muted even at 0.4.
    const Case cases[] = {
        {"speaker.wave.3.fill", 0.66, "audio-volume-medium"},
        {"speaker.wave.3.fill", 0.67, "audio-volume-high"},
        {"speaker.wave.3.fill", 1, "audio-volume-high"},
        {"speaker.wave.3.fill", 0.33, "audio-volume-low"},
        {"speaker.wave.3.fill", 0.01, "audio-volume-low"},
        {"speaker.wave.3.fill", 0, "audio-volume-muted"},
        {"speaker.slash.fill", 0.4, "audio-volume-muted"},
        {"headphones", 0.3, "audio-headphones"},
        {"moon.zzz.fill", 0, "appointment-soon"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SymbolIcons::iconName(c.symbol, c.fill), c.icon) << c.symbol << " " << c.fill;
}

TEST(SoundPopover, OffersThisComputerOnlyWhenItCanPlayTheSound) {
    // The second argument tells whether this computer can play the sound, the third whether the TV
    // lets its volume be changed.
    const auto onTelevision = sound::popover(std::nullopt, true, true);
    EXPECT_EQ(onTelevision, (sound::Popover{false, true, 1, std::nullopt, PopoverBody::television}));

    // With neither possible, the choice is dimmed to half and explained by a note, and the body
    // says that there is no volume control.
    const auto unavailable = sound::popover(std::nullopt, false, false);
    EXPECT_FALSE(unavailable.available);
    EXPECT_EQ(unavailable.choiceOpacity, 0.5);
    EXPECT_EQ(unavailable.note,
              "To hear it on this computer, play a video or a recorded stream from Vistagon on this TV.");
    EXPECT_EQ(unavailable.body, PopoverBody::noVolumeControl);
    EXPECT_EQ(sound::Popover::noVolumeControl(), "This TV doesn’t let Vistagon change its volume.");

    // While the sound plays here the choice stays open, whatever the TV plays now.
    const auto onComputer = sound::popover(ListeningStatus::listening, false, true);
    EXPECT_EQ(onComputer, (sound::Popover{true, true, 1, std::nullopt, PopoverBody::computer}));

    // A command starts when the pick differs from the present state, in either direction. Picking
    // the computer while it already plays the sound starts none.
    EXPECT_TRUE(sound::choiceStartsCommand(true, false));
    EXPECT_TRUE(sound::choiceStartsCommand(false, true));
    EXPECT_FALSE(sound::choiceStartsCommand(true, true));
    EXPECT_FALSE(sound::opensWithVolumeRead(false));
}

TEST(SoundTelevisionRow, FollowsTheKnownVolumeAndMutesAnUnknownOne) {
    // An unknown volume still offers to mute, but shows a dash for the number and a level of 0. A
    // muted volume offers to unmute and keeps showing its level of 40.
    EXPECT_EQ(sound::televisionRow(std::nullopt),
              (sound::TelevisionRow{"speaker.fill", "Mute", "Mute the TV", true, 0, false, 0, "–"}));
    EXPECT_EQ(sound::televisionRow(TelevisionVolume{40, true}),
              (sound::TelevisionRow{"speaker.slash.fill", "Unmute", "Unmute the TV", false, 40, true, 40, "40"}));
    EXPECT_EQ(sound::televisionRow(TelevisionVolume{98, false}).number, "98");

    // Dragging rounds to the nearest whole level, so 34.5 becomes 35 and 34.4 becomes 34, and
    // stops at 100. The mute state is taken over from the volume before; an unknown one counts as
    // not muted.
    EXPECT_EQ(sound::draggedVolume(34.5, TelevisionVolume{20, true}), (TelevisionVolume{35, true}));
    EXPECT_EQ(sound::draggedVolume(34.4, std::nullopt), (TelevisionVolume{34, false}));
    EXPECT_EQ(sound::draggedVolume(120, std::nullopt).level, 100);
}

TEST(SoundComputerRow, ShowsWholePercentOrItsNote) {
    const auto row = sound::computerRow(0.333);
    EXPECT_EQ(row.percent, 33);
    EXPECT_EQ(row.note, std::nullopt);
    // Half a percent rounds up to 1.
    EXPECT_EQ(sound::computerRow(0.005).percent, 1);
    // Without a level the row points to the output device's own control.
    EXPECT_EQ(sound::computerRow(std::nullopt).note, "Set the volume on the computer’s output device.");
    EXPECT_EQ(sound::ComputerRow::sliderLabel(), "Volume on this computer");
}

TEST(SoundTiming, StatusLinesAndDelaysInTheLocale) {
    EXPECT_EQ(sound::statusText(ListeningStatus::listening), "In time with the TV’s picture");
    EXPECT_EQ(sound::statusText(ListeningStatus::paused), "Paused with the TV");
    EXPECT_EQ(sound::statusText(ListeningStatus::syncing), "Finding the TV’s position…");

    struct Case {
        double delay;
        const char* locale;
        const char* text;
    };
    // Two decimals in each case, with a sign except at zero. Negative zero is listed because plain
    // number formatting would print it as "-0.00".
    const Case cases[] = {{0, "en_US", "0.00 s"},    {0.25, "en_US", "+0.25 s"}, {-0.1, "en_US", "-0.10 s"},
                          {2, "en_US", "+2.00 s"},   {-0.0, "en_US", "0.00 s"},  {0.25, "de_DE", "+0,25 s"},
                          {-1.5, "de_DE", "-1,50 s"}};
    for (const auto& c : cases)
        EXPECT_EQ(sound::delayText(c.delay, c.locale), c.text) << c.delay << " " << c.locale;
    // Uses the signed number of the visible text but spells out the unit.
    EXPECT_EQ(sound::delayAccessibilityLabel(0.25, "en_US"), "Sound delay: +0.25 seconds");
    // Label and help are joined to check in one string that the direction matches the advice:
    // earlier is for sound heard after the picture.
    EXPECT_EQ(sound::TimingRow::earlierLabel() + " / " + sound::TimingRow::earlierHelp(),
              "Sound Earlier / Sound earlier, if you hear it after the picture");
    EXPECT_EQ(sound::TimingRow::laterLabel() + " / " + sound::TimingRow::laterHelp(),
              "Sound Later / Sound later, if you hear it before the picture");
}

}  // namespace
}  // namespace vistagon
