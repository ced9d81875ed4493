// The tile's sound and sleep-timer controls over the television model: their view models on the model's own loop,
// then the three components in a window as a person uses them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QFont>
#include <QIcon>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "Vistagon/Core/Listening/SoundControls.h"
#include "Vistagon/Core/Listening/SystemVolume.h"
#include "Vistagon/Desktop/QtText.h"
#include "Vistagon/Desktop/SleepTimerViewModel.h"
#include "Vistagon/Desktop/SoundControlsViewModel.h"
#include "tests/Vistagon/Core/ListeningModelFixture.h"
#include "tests/Vistagon/Desktop/DesktopTestSupport.h"
#include "tests/fakes/MemoryOutputVolume.h"

// The leak checker's switches, when the sanitizers are built in.

namespace vistagon {
namespace {

using namespace std::chrono_literals;
using Status = remote::ListeningSession::Status;

std::string text(const QString& value) { return utf8(value); }

// The listening model with this computer's output volume in memory, and the sound controls of its first TV.
class ListeningControls : public test::ListeningModel {
public:
    std::shared_ptr<test::MemoryOutputVolume> output = std::make_shared<test::MemoryOutputVolume>();
    SystemVolume systemVolume{harness.mainExecutor(), output};
    SoundControlsViewModel sound{model(), systemVolume, harness.mainExecutor(), den.controlURL};
    SleepTimerViewModel sleep{model(), harness.clock, den.controlURL};

    /// Runs the model's loop until `condition` holds; with `moveClock`, the clock moves on a quarter second whenever
    /// the model waits on it.
    void until(const std::function<bool()>& condition, bool moveClock = false) {
        ASSERT_TRUE(harness.settleUntil([&] {
            if (condition())
                return true;
            if (moveClock && harness.clock.pendingSleeps() > 0)
                harness.clock.advance(250ms);
            return false;
        }));
    }
};

class ListeningViewModels : public testing::Test, protected ListeningControls {};

TEST_F(ListeningViewModels, TheButtonAndTheTelevisionRowFollowTheVolumeAndSendOnlyOnRelease) {
    int changes = 0;
    QObject::connect(&sound, &SoundControlsViewModel::changed, [&] { ++changes; });
    // Nothing read yet: the unknown volume's look, a disabled slider and a dash.
    EXPECT_EQ(text(sound.buttonSymbol()), "speaker.wave.3.fill");
    EXPECT_EQ(text(sound.buttonIcon()), "audio-volume-medium");
    EXPECT_DOUBLE_EQ(sound.buttonFill(), sound::unknownFill);
    EXPECT_EQ(text(sound.body()), "television");
    EXPECT_FALSE(sound.televisionSliderEnabled());
    EXPECT_EQ(text(sound.televisionNumber()), "–");
    EXPECT_EQ(text(sound.muteHelp()), "Mute the TV");
    EXPECT_TRUE(sound.choiceAvailable());
    EXPECT_TRUE(sound.choiceNote().isEmpty());

    // The button reads the TV's volume and starts following this computer's.
    const auto reads = den_->count("GetVolume");
    sound.openPopover();
    until([&] { return sound.televisionNumber() == QStringLiteral("35"); });
    EXPECT_EQ(den_->count("GetVolume"), reads + 1);
    EXPECT_EQ(output->follows, 1);
    EXPECT_GT(changes, 0);
    EXPECT_TRUE(sound.televisionSliderEnabled());
    EXPECT_EQ(sound.televisionAccessibleValue(), 35);

    // A drag from 20 to 70 shows every step at once and sends only the last, once, on release.
    for (const double value : {20.4, 34.5, 47.0, 69.6})
        sound.dragTelevisionVolume(value);
    EXPECT_EQ(text(sound.televisionNumber()), "70");
    EXPECT_EQ(text(sound.buttonIcon()), "audio-volume-high");
    EXPECT_TRUE(den_->soundChanges().empty());
    sound.releaseTelevisionVolume();
    until([&] { return den_->count("GetVolume") == reads + 2; });
    EXPECT_EQ(den_->soundChanges(), std::vector<std::string>{"SetVolume 70"});
    EXPECT_EQ(den_->level(), 70);

    // The accessibility increment steps the TV by five; the mute button mutes, then unmutes.
    sound.stepTelevisionVolume(1);
    until([&] { return den_->level() == 75 && sound.televisionNumber() == QStringLiteral("75"); });
    sound.toggleMute();
    until([&] { return sound.muteLabel() == QStringLiteral("Unmute"); });
    EXPECT_EQ(text(sound.buttonSymbol()), "speaker.slash.fill");
    EXPECT_EQ(text(sound.buttonIcon()), "audio-volume-muted");
    EXPECT_EQ(text(sound.muteHelp()), "Unmute the TV");
    EXPECT_DOUBLE_EQ(sound.buttonFill(), 0.75);
    sound.toggleMute();
    until([&] { return sound.muteLabel() == QStringLiteral("Mute"); });
    EXPECT_EQ(den_->soundChanges(),
              (std::vector<std::string>{"SetVolume 70", "SetVolume 75", "SetMute 1", "SetMute 0"}));
}

TEST_F(ListeningViewModels, TheChoiceStartsAndEndsTheSessionAndTheComputerRowsFollowIt) {
    // Picking the side that is already chosen starts nothing.
    sound.chooseComputer(false);
    harness.settle();
    EXPECT_FALSE(record(den));

    output->reading = OutputVolume::Reading{3, 0.333};
    sound.openPopover();
    sound.chooseComputer(true);
    until([&] { return record(den).has_value(); }, true);
    EXPECT_TRUE(sound.onComputer());
    EXPECT_EQ(text(sound.body()), "computer");
    EXPECT_EQ(text(sound.buttonSymbol()), "headphones");
    EXPECT_EQ(text(sound.buttonIcon()), "audio-headphones");
    EXPECT_EQ(text(sound.buttonAccessibleName()), "Sound, playing on this computer");
    EXPECT_TRUE(sound.buttonPulses());
    EXPECT_EQ(text(sound.statusText()), "Finding the TV’s position…");
    // The session finds the TV's position.
    model().listening.modify([&](auto& records) { records.at(den.controlURL).status = Status::listening; });
    EXPECT_FALSE(sound.buttonPulses());
    EXPECT_EQ(text(sound.statusText()), "In time with the TV’s picture");

    // This computer's volume in whole percent; a write goes to the output.
    EXPECT_TRUE(sound.hasComputerVolume());
    EXPECT_EQ(sound.computerPercent(), 33);
    sound.setComputerLevel(0.5);
    EXPECT_EQ(output->written, std::vector<double>{0.5});
    EXPECT_EQ(sound.computerPercent(), 50);
    output->reading.reset();
    systemVolume.refresh();
    EXPECT_FALSE(sound.hasComputerVolume());
    EXPECT_EQ(text(sound.computerNote()), "Set the volume on the computer’s output device.");

    // The delay moves by a twentieth of a second a click.
    sound.soundLater();
    sound.soundLater();
    sound.soundEarlier();
    until([&] { return record(den)->delay == 0.05; });
    EXPECT_EQ(text(sound.delayText()), sound::delayText(0.05));
    EXPECT_EQ(text(sound.delayAccessibleName()), sound::delayAccessibilityLabel(0.05));

    // Choosing this computer again changes nothing; the TV ends the session.
    const auto session = record(den)->session;
    sound.chooseComputer(true);
    harness.settle();
    EXPECT_EQ(record(den)->session, session);
    sound.chooseComputer(false);
    until([&] { return !record(den).has_value(); }, true);
    EXPECT_EQ(text(sound.body()), "television");
    EXPECT_TRUE(sound.statusText().isEmpty());
}

TEST_F(ListeningViewModels, ATelevisionThatCannotBeHeardOrSetOffersNeither) {
    // The hall stops: the choice closes with its note, and cannot be picked.
    SoundControlsViewModel hallSound(model(), systemVolume, harness.mainExecutor(), hall.controlURL);
    hall_->setTransport("STOPPED");
    sample(hall);
    EXPECT_FALSE(hallSound.choiceAvailable());
    EXPECT_DOUBLE_EQ(hallSound.choiceOpacity(), 0.5);
    EXPECT_EQ(text(hallSound.choiceNote()),
              "To hear it on this computer, play a video or a recorded stream from Vistagon on this TV.");
    hallSound.chooseComputer(true);
    harness.settle();
    EXPECT_FALSE(record(hall));

    // A TV without volume control says so, and opening its popover asks it nothing.
    auto quiet = std::make_shared<test::ListeningTelevision>(harness.clock, "127.0.0.5");
    const auto quietTV = quiet->television(quiet, false);
    auto televisions = model().televisions.get();
    televisions.push_back(quietTV);
    model().televisions.set(televisions);
    SoundControlsViewModel quietSound(model(), systemVolume, harness.mainExecutor(), quietTV.controlURL);
    EXPECT_EQ(text(quietSound.body()), "noVolumeControl");
    EXPECT_EQ(text(quietSound.noVolumeControlText()), "This TV doesn’t let Vistagon change its volume.");
    quietSound.openPopover();
    harness.settle();
    EXPECT_EQ(quiet->count("GetVolume"), 0u);

    // Controls of a TV that went away do nothing.
    SoundControlsViewModel goneSound(model(), systemVolume, harness.mainExecutor(), "http://127.0.0.9:1/gone");
    goneSound.chooseComputer(true);
    goneSound.dragTelevisionVolume(20);
    harness.settle();
    EXPECT_TRUE(model().listening->empty());
    EXPECT_FALSE(model().volumeByDevice->contains("http://127.0.0.9:1/gone"));
}

TEST_F(ListeningViewModels, TheSleepTimerMenuSetsAndTurnsOffAndItsLabelCountsAtEachTick) {
    int changes = 0;
    QObject::connect(&sleep, &SleepTimerViewModel::changed, [&] { ++changes; });
    const auto titles = [&] {
        std::vector<std::string> shown;
        for (const auto& item : sleep.items())
            shown.push_back(text(item.toMap().value(QStringLiteral("title")).toString()));
        return shown;
    };
    EXPECT_EQ(titles(), (std::vector<std::string>{"In 15 Minutes", "In 30 Minutes", "In 60 Minutes", "In 90 Minutes",
                                                  "At the End of This Video"}));
    EXPECT_FALSE(sleep.hasTimer());
    EXPECT_EQ(text(sleep.labelIcon()), "appointment-soon");
    EXPECT_EQ(text(sleep.accessibleName()), "Sleep timer");
    EXPECT_TRUE(sleep.labelTitle().isEmpty());
    EXPECT_EQ(sleep.refreshInterval(), 15000);

    sleep.choose(1);
    EXPECT_TRUE(sleep.hasTimer());
    EXPECT_TRUE(sleep.tinted());
    EXPECT_EQ(text(sleep.labelTitle()), "30 min");
    EXPECT_EQ(text(sleep.accessibleName()), "Sleep timer, 30 min left");
    EXPECT_EQ(sleep.items().size(), 7);
    EXPECT_EQ(text(sleep.items()[5].toMap().value(QStringLiteral("kind")).toString()), "divider");
    EXPECT_GT(changes, 0);

    // The label counts again only at a tick.
    harness.clock.advance(50s);
    sleep.tick();
    EXPECT_EQ(text(sleep.labelTitle()), "30 min");
    harness.clock.advance(20s);
    EXPECT_EQ(text(sleep.labelTitle()), "30 min");
    sleep.tick();
    EXPECT_EQ(text(sleep.labelTitle()), "29 min");

    // The divider and indices outside the menu do nothing; the end of the video replaces the timer.
    sleep.choose(5);
    sleep.choose(7);
    sleep.choose(-1);
    EXPECT_EQ(text(sleep.labelTitle()), "29 min");
    sleep.choose(4);
    EXPECT_EQ(text(sleep.labelTitle()), "End");
    EXPECT_EQ(text(sleep.accessibleName()), "Sleep timer, stops at the end of this video");
    sleep.choose(6);
    EXPECT_FALSE(sleep.hasTimer());
    EXPECT_FALSE(model().sleepTimers->contains(den.controlURL));
    EXPECT_EQ(harness.reports.of("feature"),
              (std::vector<std::string>{"feature sleepTimer window", "feature sleepTimer window"}));
}

// The three components in one window, used with the pointer.
class ListeningControlsOnDisplay : public test::OnDisplayTest, protected ListeningControls {
protected:
    ~ListeningControlsOnDisplay() override {
        window_.reset();
        engine_.reset();
    }

    QQuickItem* named(const char* name) const { return window_->findChild<QQuickItem*>(QString::fromLatin1(name)); }

    /// Runs Qt's events and the model's loop together until `condition` holds; with `moveClock`, the clock moves on a
    /// quarter second whenever the model waits on it.
    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s,
                  bool moveClock = false) {
        return test::DisplayApplication::processUntil(
            [&] {
                harness.settle();
                if (condition())
                    return true;
                if (moveClock && harness.clock.pendingSleeps() > 0)
                    harness.clock.advance(250ms);
                return false;
            },
            limit);
    }

    /// The point of `item` at fractions of its width and height, on the screen.
    static std::vector<std::string> at(QQuickItem* item, double across = 0.5, double down = 0.5) {
        const auto point = item->mapToGlobal(QPointF(item->width() * across, item->height() * down)).toPoint();
        return {std::to_string(point.x()), std::to_string(point.y())};
    }

    void pointer(std::vector<std::string> arguments) {
        xdotoolLater(std::move(arguments));
        joinHelpersWhileRunning();
    }

    void click(QQuickItem* item, double across = 0.5) {
        auto arguments = std::vector<std::string>{"mousemove", "--sync"};
        for (auto& coordinate : at(item, across))
            arguments.push_back(coordinate);
        arguments.insert(arguments.end(), {"click", "1"});
        pointer(arguments);
    }

    // The helper threads end while Qt keeps drawing and the model keeps answering.
    void joinHelpersWhileRunning() {
        runUntil([] { return false; }, 400ms);
        joinHelpers();
        runUntil([] { return false; }, 200ms);
    }

    /// The window, with a second sound button over `other` when given.
    void show(QObject* other = nullptr) {
        // As the application sets it: the desktop's icons, Adwaita's where the theme has none.
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        engine_ = std::make_unique<QQmlEngine>();
        QQmlComponent component(engine_.get());
        component.setData(R"(
            import QtQuick
            import QtQuick.Controls
            import "qrc:/qt/qml/Vistagon/Desktop"
            Window {
                required property QtObject sound
                required property QtObject sleep
                required property QtObject other
                width: 420
                height: 420
                color: "#30363b"
                Row {
                    x: 100
                    y: 20
                    spacing: 12
                    SoundButton { controls: sound }
                    SleepTimerControl { controls: sleep }
                    SoundButton {
                        objectName: "otherSoundButton"
                        visible: other !== null
                        controls: other ? other : sound
                    }
                }
            })",
                          QUrl(QStringLiteral("qrc:/listening-controls-test.qml")));
        ASSERT_TRUE(component.isReady()) << text(component.errorString());
        window_.reset(qobject_cast<QQuickWindow*>(
            component.createWithInitialProperties({{QStringLiteral("sound"), QVariant::fromValue<QObject*>(&sound)},
                                                   {QStringLiteral("sleep"), QVariant::fromValue<QObject*>(&sleep)},
                                                   {QStringLiteral("other"), QVariant::fromValue<QObject*>(other)}})));
        ASSERT_NE(window_, nullptr) << text(component.errorString());
        window_->show();
        ASSERT_TRUE(runUntil([&] { return window_->isExposed(); }));
    }

    void screenshot(const char* name) {
        runUntil([] { return false; }, 300ms);
        application->screenshot(test::binaryFolder() / "screenshots" / name);
    }

    /// The second button's controls, which outlive the window.
    std::unique_ptr<SoundControlsViewModel> other_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickWindow> window_;
};

TEST_F(ListeningControlsOnDisplay, ThePopoverSetsTheVolumeByDragThenPlaysHereAndTheMenuSetsATimer) {
    output->reading = OutputVolume::Reading{1, 0.4};
    show();
    auto* button = named("soundButton");
    ASSERT_NE(button, nullptr);
    const auto reads = den_->count("GetVolume");
    click(button);
    auto* slider = named("televisionVolumeSlider");
    ASSERT_NE(slider, nullptr);
    ASSERT_TRUE(runUntil([&] { return slider->isVisible() && slider->isEnabled(); }))
        << "opening the popover reads the TV's volume";
    EXPECT_EQ(den_->count("GetVolume"), reads + 1);
    EXPECT_EQ(text(named("televisionVolumeNumber")->property("text").toString()), "35");
    screenshot("sound-popover-television.png");

    // A drag of the knob to near the end: one change sent, on release.
    const auto from = at(slider, 0.35);
    const auto to = at(slider, 0.8);
    pointer({"mousemove", "--sync", from[0], from[1], "mousedown", "1", "mousemove", "--sync", to[0], to[1]});
    ASSERT_TRUE(runUntil([&] { return sound.televisionAccessibleValue() > 60; }));
    EXPECT_TRUE(den_->soundChanges().empty()) << "nothing is sent while the knob is held";
    pointer({"mouseup", "1"});
    ASSERT_TRUE(runUntil([&] { return den_->soundChanges().size() == 1 && den_->count("GetVolume") == reads + 2; }));
    EXPECT_EQ(den_->soundChanges().front(), "SetVolume " + std::to_string(den_->level()));
    EXPECT_GT(den_->level(), 60);
    EXPECT_EQ(text(named("televisionVolumeNumber")->property("text").toString()), std::to_string(den_->level()));

    // This computer takes the sound: the popover shows its volume, the status and the timing.
    click(named("soundChoiceComputer"));
    ASSERT_TRUE(runUntil([&] { return record(den).has_value() && den_->level() == 0; }, 20s, true));
    ASSERT_TRUE(runUntil([&] { return named("computerVolumeSlider")->isVisible(); }));
    EXPECT_FALSE(slider->isVisible());
    EXPECT_EQ(text(named("computerVolumeNumber")->property("text").toString()), "40");
    EXPECT_EQ(text(named("listeningStatus")->property("text").toString()), sound::statusText(record(den)->status));
    click(named("soundLater"));
    ASSERT_TRUE(runUntil([&] { return record(den)->delay == 0.05; }));
    EXPECT_EQ(text(named("soundDelay")->property("text").toString()), sound::delayText(0.05));
    screenshot("sound-popover-computer.png");

    // The popover closes on Escape; the sleep timer's menu sets thirty minutes.
    pointer({"key", "Escape"});
    ASSERT_TRUE(runUntil([&] { return !named("computerVolumeSlider")->isVisible(); }));
    click(named("sleepTimerButton"));
    QQuickItem* thirty = nullptr;
    ASSERT_TRUE(runUntil([&] {
        thirty = named("sleepTimerItem1");
        return thirty != nullptr && thirty->isVisible() && thirty->width() > 0;
    }));
    screenshot("sleep-timer-menu.png");
    click(thirty);
    ASSERT_TRUE(runUntil([&] { return model().sleepTimers->contains(den.controlURL); }));
    const auto stopsAt = model().sleepTimers->at(den.controlURL).date();
    ASSERT_TRUE(stopsAt);
    EXPECT_EQ(*stopsAt - harness.clock.wallNow(), std::chrono::minutes(30));
    EXPECT_EQ(text(named("sleepTimerButton")->property("text").toString()), "30 min");
    screenshot("sleep-timer-set.png");
}

TEST_F(ListeningControlsOnDisplay, OnePopoverIsOpenAtATimeAndATelevisionThatCanDoNeitherSaysSo) {
    // A TV that plays nothing and has no volume control.
    auto quiet = std::make_shared<test::ListeningTelevision>(harness.clock, "127.0.0.5");
    const auto quietTV = quiet->television(quiet, false);
    auto televisions = model().televisions.get();
    televisions.push_back(quietTV);
    model().televisions.set(televisions);
    other_ =
        std::make_unique<SoundControlsViewModel>(model(), systemVolume, harness.mainExecutor(), quietTV.controlURL);
    show(other_.get());
    auto* first = named("soundButton");
    auto* second = named("otherSoundButton");
    ASSERT_NE(second, nullptr);
    const auto popover = [](QQuickItem* button) { return button->property("popover").value<QObject*>(); };
    click(first);
    ASSERT_TRUE(runUntil([&] { return popover(first)->property("opened").toBool(); }));

    // The other TV's button moves the popover there.
    click(second);
    ASSERT_TRUE(runUntil(
        [&] { return !popover(first)->property("visible").toBool() && popover(second)->property("opened").toBool(); }));
    EXPECT_EQ(quiet->count("GetVolume"), 0u) << "no volume control, no reading";
    auto* note = popover(second)->findChild<QQuickItem*>(QStringLiteral("choiceNote"));
    auto* noVolume = popover(second)->findChild<QQuickItem*>(QStringLiteral("noVolumeControl"));
    ASSERT_TRUE(note && noVolume);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(noVolume->isVisible());
    EXPECT_EQ(text(noVolume->property("text").toString()), "This TV doesn’t let Vistagon change its volume.");
    // The note wraps within the popover's width rather than widening it.
    EXPECT_DOUBLE_EQ(popover(second)->property("width").toDouble(), 288);
    EXPECT_GT(note->height(), 1.5 * note->property("font").value<QFont>().pixelSize());
    auto* choice = popover(second)->findChild<QQuickItem*>(QStringLiteral("soundChoiceComputer"));
    EXPECT_FALSE(choice->isEnabled());
    click(choice);
    EXPECT_FALSE(record(quietTV)) << "a disabled choice starts nothing";
    screenshot("sound-popover-unavailable.png");
}

}  // namespace
}  // namespace vistagon
