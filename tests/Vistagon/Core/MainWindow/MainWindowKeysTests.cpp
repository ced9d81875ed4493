/*
 * Pins down what a key press in the main window does. keyFacts gathers what the model knows about
 * the target TV, keyAction weighs those facts with the press and the window's state, and perform
 * carries out the action it returns. No action means the press is left to whatever else handles
 * keys. The rule is tested as a table that starts from facts under which keys work and changes
 * what each case is about; the tests after it cover open dialogs, the gathering of facts and the
 * path to a TV or to this computer's level.
 */
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "Vistagon/Core/MainWindow/MainWindowKeys.h"
#include "Vistagon/Core/MainWindow/MainWindowState.h"
#include "tests/Vistagon/Core/MainWindow/WindowTestSupport.h"
#include "tests/Vistagon/Core/ModelHarness.h"
#include "tests/Vistagon/Core/ModelPlaybackFixture.h"

namespace vistagon {
namespace {

using State = TelevisionPlaybackState;
using test::ModelPlaybackTest;
using Expected =
    std::optional<std::variant<KeyAction::Control, KeyAction::Skip, KeyAction::ComputerLevel, KeyAction::Volume>>;

// Leaves the other fields at their defaults, which stand for a press in the main window with no
// dialog above it, no text being edited and no modifiers held. The cases without a change rely on
// this.
KeyPress pressing(WindowKey key) {
    KeyPress press;
    press.key = key;
    return press;
}

Television volumeTelevision() {
    auto tv = Television::simulated("Den", "uuid:den", "10.77.0.9", nullptr);
    // This address is what gives the TV volume control. Cases that reset it expect the arrows not
    // to reach the TV's volume.
    tv.renderingControlURL = "http://10.77.0.9:7676/RenderingControl";
    return tv;
}

/// A press of `key` on a free model whose target TV has volume, samples `state` and is seekable.
struct KeyCase {
    std::string name;
    WindowKey key;
    State state = State::playing;
    // Runs after the usual press and facts are filled in, and stays empty where the case needs
    // nothing else.
    std::function<void(KeyPress&, KeyFacts&)> change = {};
    // Holds no value when the key should pass.
    Expected expected;
};

class KeyRuleTest : public testing::TestWithParam<KeyCase> {};

// Runs one row of the table. A row that expects the key to pass must yield no action at all, not
// one that happens to do nothing.
TEST_P(KeyRuleTest, DecidesWhatTheKeyDoes) {
    const auto& test = GetParam();
    KeyPress press = pressing(test.key);
    KeyFacts facts;
    facts.target = volumeTelevision();
    facts.sample = TelevisionPlayback{test.state, "http://10.77.0.1:8200/video/1", 5, 100, "Film"};
    facts.seekable = true;
    // The change comes last because it may clear the target or the sample set above. The check is
    // needed since calling an empty std::function throws.
    if (test.change)
        test.change(press, facts);
    MainWindowState state;
    const auto action = keyAction(press, state, facts);
    // Stops here on a mismatch, because the comparison below reads the expected value and it must
    // be there.
    ASSERT_EQ(action.has_value(), test.expected.has_value());
    if (action) {
        EXPECT_EQ(action->value, *test.expected);
        // The action carries the target TV even when it sets this computer's level.
        EXPECT_EQ(action->television.controlURL, facts.target->controlURL);
    }
}

// The two answers space can give: pause while playing and resume while paused. The table expects
// it to pass in the other states.
const KeyAction::Control pausing{TelevisionControl::pause};
const KeyAction::Control resuming{TelevisionControl::resume};

// Skips are steps and not positions: the sample stands at 5 of 100, yet left gives -10 and is not
// cut to -5. The TV's volume moves by 2, and up and down work on it even while it is stopped.
// While listening, the arrows set this computer's level instead, in steps of 0.0625 kept between 0
// and 1. An unknown level counts as 0, so up gives 0.0625 and down gives 0.
INSTANTIATE_TEST_SUITE_P(Keys, KeyRuleTest,
                         testing::
                             Values(
                                 KeyCase{"SpacePausesPlaying", WindowKey::space, State::playing, {}, pausing},
                                 KeyCase{"SpaceResumesPaused", WindowKey::space, State::paused, {}, resuming},
                                 KeyCase{"SpacePassesStopped", WindowKey::space, State::stopped, {}, std::nullopt},
                                 KeyCase{"SpacePassesLoading", WindowKey::space, State::loading, {}, std::nullopt},
                                 KeyCase{"SpacePassesIdle", WindowKey::space, State::idle, {}, std::nullopt},
                                 KeyCase{"SpacePassesUnknown", WindowKey::space, State::unknown, {}, std::nullopt},
                                 KeyCase{
                                     "SpacePassesUnavailable", WindowKey::space, State::unavailable, {}, std::nullopt},
                                 KeyCase{"ShiftPasses", WindowKey::space, State::playing,
                                         [](KeyPress& press, KeyFacts&) { press.modifiers.shift = true; },
                                         std::nullopt},
                                 KeyCase{"ControlPasses", WindowKey::space, State::playing,
                                         [](KeyPress& press, KeyFacts&) { press.modifiers.control = true; },
                                         std::nullopt},
                                 KeyCase{"AltPasses", WindowKey::space, State::playing,
                                         [](KeyPress& press, KeyFacts&) { press.modifiers.alt = true; }, std::nullopt},
                                 KeyCase{"MetaPasses", WindowKey::space, State::playing,
                                         [](KeyPress& press, KeyFacts&) { press.modifiers.meta = true; }, std::nullopt},
                                 KeyCase{"TheKeypadFlagCountsForNothing", WindowKey::left, State::playing,
                                         [](KeyPress& press, KeyFacts&) { press.modifiers.keypad = true; },
                                         KeyAction::Skip{-10}},
                                 KeyCase{"AnotherWindowPasses", WindowKey::space, State::playing,
                                         [](KeyPress& press, KeyFacts&) { press.inMainWindow = false; }, std::nullopt},
                                 KeyCase{"ADialogPasses", WindowKey::space, State::playing,
                                         [](KeyPress& press, KeyFacts&) { press.underDialog = true; }, std::nullopt},
                                 KeyCase{"ATextFieldPasses", WindowKey::space, State::playing,
                                         [](KeyPress& press, KeyFacts&) { press.editingText = true; }, std::nullopt},
                                 KeyCase{"BusyPasses", WindowKey::space, State::playing,
                                         [](KeyPress&, KeyFacts& facts) { facts.busy = true; }, std::nullopt},
                                 KeyCase{"NoTargetPasses", WindowKey::space, State::playing,
                                         [](KeyPress&, KeyFacts& facts) { facts.target.reset(); }, std::nullopt},
                                 KeyCase{"NoSamplePasses", WindowKey::space, State::playing,
                                         [](KeyPress&, KeyFacts& facts) { facts.sample.reset(); }, std::nullopt},
                                 KeyCase{"AnotherKeyPasses", WindowKey::space, State::playing,
                                         [](KeyPress& press, KeyFacts&) { press.key.reset(); }, std::nullopt},
                                 KeyCase{"LeftSkipsBack", WindowKey::left, State::paused, {}, KeyAction::Skip{-10}},
                                 KeyCase{"RightSkipsOn", WindowKey::right, State::playing, {}, KeyAction::Skip{10}},
                                 KeyCase{"RightPassesWhenNotSeekable", WindowKey::right, State::playing,
                                         [](KeyPress&, KeyFacts& facts) { facts.seekable = false; }, std::nullopt},
                                 KeyCase{
                                     "UpStepsTheTelevision", WindowKey::up, State::stopped, {}, KeyAction::Volume{2}},
                                 KeyCase{"DownStepsTheTelevision",
                                         WindowKey::down,
                                         State::playing,
                                         {},
                                         KeyAction::Volume{-2}},
                                 KeyCase{"UpPassesWithoutVolume", WindowKey::up, State::playing,
                                         [](KeyPress&, KeyFacts& facts) { facts.target->renderingControlURL.reset(); },
                                         std::nullopt},
                                 KeyCase{"UpWhileListeningStepsThisComputer", WindowKey::up, State::playing,
                                         [](KeyPress&, KeyFacts& facts) {
                                             // Listening turns the arrows from the TV's volume to
                                             // this computer's level.
                                             facts.listening = true;
                                             // One step up is 0.5 + 0.0625 = 0.5625. The step is a
                                             // sixteenth, which a double holds exactly, so the
                                             // result can be compared for equality.
                                             facts.computerLevel = 0.5;
                                         },
                                         KeyAction::ComputerLevel{0.5625}},
                                 KeyCase{"DownWhileListeningStepsThisComputer", WindowKey::down, State::playing,
                                         [](KeyPress&, KeyFacts& facts) {
                                             // With listening on, the TV's own volume is not
                                             // stepped, although this TV has volume control.
                                             facts.listening = true;
                                             // One step down is 0.5 - 0.0625 = 0.4375.
                                             facts.computerLevel = 0.5;
                                         },
                                         KeyAction::ComputerLevel{0.4375}},
                                 KeyCase{"UpFromAnUnknownLevel", WindowKey::up, State::playing,
                                         [](KeyPress&, KeyFacts& facts) { facts.listening = true; },
                                         KeyAction::ComputerLevel{0.0625}},
                                 KeyCase{"DownFromAnUnknownLevel", WindowKey::down, State::playing,
                                         [](KeyPress&, KeyFacts& facts) { facts.listening = true; },
                                         KeyAction::ComputerLevel{0}},
                                 KeyCase{"UpAtFullLevel", WindowKey::up, State::playing,
                                         [](KeyPress&, KeyFacts& facts) {
                                             facts.listening = true;
                                             // A step up would give 1.0625 and is held at 1. The
                                             // press still counts as handled and is not passed on.
                                             facts.computerLevel = 1;
                                         },
                                         KeyAction::ComputerLevel{1}},
                                 KeyCase{
                                     "ListeningNeverReachesATelevisionWithoutVolume", WindowKey::down, State::playing,
                                     [](KeyPress&, KeyFacts& facts) {
                                         // Without listening, the missing address would let the
                                         // key pass. Here it makes no difference, and as no level
                                         // is known the step down from 0 is held at 0.
                                         facts.listening = true;
                                         facts.target->renderingControlURL.reset();
                                     },
                                     KeyAction::ComputerLevel{0}}),
                         [](const testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// A press must not act on the TV behind something that is open in front of the window.
TEST(KeyRuleStateTest, KeysPassUnderEverySheetDialogAndPopover) {
    const auto tv = volumeTelevision();
    KeyFacts facts;
    facts.target = tv;
    // The sample has no media address and the facts are not marked seekable here; pausing needs
    // neither.
    facts.sample = TelevisionPlayback{State::playing, std::nullopt, 5, 100, std::nullopt};
    // Each entry opens one thing in the state. The list is written by hand, so anything new that
    // the window can present has to be added here to be covered.
    const std::vector<std::function<void(MainWindowState&)>> presentations = {
        [&](MainWindowState& state) { state.streamTelevision.set(tv); },
        [&](MainWindowState& state) { state.renamingTelevision.set(tv); },
        [&](MainWindowState& state) { state.settingsTelevision.set(tv); },
        [&](MainWindowState& state) { state.libraryBrowserTelevision.set(tv); },
        [&](MainWindowState& state) { state.volumePopoverDevice.set(tv.controlURL); },
        [&](MainWindowState& state) { state.trackPopoverDevice.set(tv.controlURL); },
        [&](MainWindowState& state) { state.showPhotoPicker.set(true); },
        [&](MainWindowState& state) { state.pendingOpen.set(std::vector<std::filesystem::path>{"/m/a.mkv"}); },
    };
    for (std::size_t index = 0; index < presentations.size(); ++index) {
        // A fresh state for each round keeps the presentation of the round before from blocking
        // the key.
        MainWindowState state;
        // Shows that the key works with nothing open, so when it passes two lines below, the
        // presentation is the reason.
        EXPECT_TRUE(keyAction(pressing(WindowKey::space), state, facts));
        presentations[index](state);
        EXPECT_FALSE(keyAction(pressing(WindowKey::space), state, facts)) << "presentation " << index;
    }
}

// The facts come from the model: its sample, its listening, and whether the sample is this computer's video.
TEST(KeyFactsTest, TheSampleIsSeekableOnlyWithADurationOnThisComputersTrimmedAddress) {
    test::ModelHarness harness;
    auto& model = *harness.model;
    // The stored address has a blank before it and a newline after it. Compared untrimmed, it
    // would match no media address and nothing would be seekable.
    harness.defaults->setString("serverAddress", " 10.77.0.1\n");
    const auto tv = volumeTelevision();
    struct Case {
        std::optional<std::string> media;
        std::optional<std::int64_t> duration;
        bool seekable;
    };
    // Seeking needs a duration above 0 and a media address on this computer's host that leads to a
    // video or a cast. A zero or missing duration, another host, a photo or no address at all each
    // rule it out.
    const std::vector<Case> cases = {
        {"http://10.77.0.1:8200/video/3", 100, true},
        {"http://10.77.0.1:8200/cast/3/index.m3u8", 100, true},
        {"http://10.77.0.1:8200/video/3", std::nullopt, false},
        {"http://10.77.0.1:8200/video/3", 0, false},
        {"http://10.77.0.2:8200/video/3", 100, false},
        {"http://10.77.0.1:8200/photo/3", 100, false},
        {std::nullopt, 100, false},
    };
    for (const auto& test : cases) {
        // Replaces the whole map, so no sample from the case before remains.
        model.playbackByDevice.set({{tv.controlURL, {State::playing, test.media, 1, test.duration, std::nullopt}}});
        const auto facts = keyFacts(model, tv, 0.25);
        ASSERT_TRUE(facts.sample);
        EXPECT_EQ(facts.seekable, test.seekable) << test.media.value_or("none") << " " << test.duration.value_or(-1);
        // The level is handed in by the caller and comes through unchanged.
        EXPECT_EQ(facts.computerLevel, 0.25);
        EXPECT_FALSE(facts.listening);
    }

    // An entry under the TV's control URL is enough to count as listening, whatever its content.
    model.listening.set({{tv.controlURL, Listening{}}});
    model.busy.set(true);
    const auto facts = keyFacts(model, tv, std::nullopt);
    EXPECT_TRUE(facts.listening);
    EXPECT_TRUE(facts.busy);
    // The model still holds a sample for the TV at this point, but without a target none is looked
    // up.
    EXPECT_FALSE(keyFacts(model, std::nullopt, std::nullopt).sample);
    model.playbackByDevice.set({});
    EXPECT_FALSE(keyFacts(model, tv, std::nullopt).sample);
}

// Takes two presses through the whole path, from facts to action to effect: the first ends at the
// TV, the second at this computer.
TEST_F(ModelPlaybackTest, SpaceReachesThePlayingTelevisionAndTheComputersLevelIsSetAtOnce) {
    // The simulated TV is playing too, so that it agrees with the sample put into the model below.
    renderer.change([](auto& state) { state.transport = "PLAYING"; });
    MainWindowState state;
    std::vector<double> levels;
    // Stands in for the computer's volume and records what it is told.
    const auto setLevel = [&](double level) { levels.push_back(level); };

    model.playbackByDevice.set({{tv.controlURL, {State::playing, std::nullopt, 5, 100, std::nullopt}}});
    auto action = keyAction(pressing(WindowKey::space), state, keyFacts(model, tv, std::nullopt));
    ASSERT_TRUE(action);
    perform(model, *action, harness.mainExecutor(), setLevel);
    // The pause reaches the TV some time after perform returns. Waiting until the model is idle
    // matters for the second press too, because keys pass while it is busy.
    test::runUntil(harness, [&] {
        const auto actions = renderer.actions();
        return std::find(actions.begin(), actions.end(), "Pause") != actions.end() && !model.busy.get();
    });
    // Pausing the TV must leave this computer's level alone.
    EXPECT_TRUE(levels.empty());

    // The same TV is now being listened to, so the next up key no longer concerns its volume.
    model.listening.set({{tv.controlURL, Listening{}}});
    action = keyAction(pressing(WindowKey::up), state, keyFacts(model, tv, 0.5));
    ASSERT_TRUE(action);
    // Requests from the pause have already been counted, so the number is noted here and any
    // increase would come from the second press.
    const auto sent = renderer.requestCount();
    perform(model, *action, harness.mainExecutor(), setLevel);
    // Checked before any queued work runs, which shows that the level is set within perform
    // itself.
    EXPECT_EQ(levels, (std::vector<double>{0.5625}));
    // Gives a request that was wrongly queued the chance to go out before the count is compared.
    harness.settle();
    EXPECT_EQ(renderer.requestCount(), sent) << "the TV hears nothing of this computer's level";
}

}  // namespace
}  // namespace vistagon
