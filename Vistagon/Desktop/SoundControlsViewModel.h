#pragma once

#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include <QObject>
#include <QString>

#include "Vistagon/Core/Listening/SoundControls.h"
#include "Vistagon/Core/Subscription.h"

namespace vistagon {

class SystemVolume;
class TelevisionsModel;
struct Television;

/// One TV tile's sound button and popover as Qt properties over the sound controls' decisions: what the button shows,
/// the choice of where the sound plays, the TV's volume row, this computer's volume row, the status line and the
/// delay. Every action hands over to the model or to `SystemVolume` at once. GUI thread, the model's executor.
class SoundControlsViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString deviceURL READ deviceURL CONSTANT)

    Q_PROPERTY(QString buttonSymbol READ buttonSymbol NOTIFY changed)
    Q_PROPERTY(QString buttonIcon READ buttonIcon NOTIFY changed)
    Q_PROPERTY(double buttonFill READ buttonFill NOTIFY changed)
    Q_PROPERTY(bool buttonPulses READ buttonPulses NOTIFY changed)
    Q_PROPERTY(QString buttonAccessibleName READ buttonAccessibleName NOTIFY changed)
    Q_PROPERTY(QString buttonHelp READ buttonHelp NOTIFY changed)

    Q_PROPERTY(bool onComputer READ onComputer NOTIFY changed)
    Q_PROPERTY(bool choiceAvailable READ choiceAvailable NOTIFY changed)
    Q_PROPERTY(double choiceOpacity READ choiceOpacity NOTIFY changed)
    Q_PROPERTY(QString choiceNote READ choiceNote NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QString choiceLabel READ choiceLabel CONSTANT)
    Q_PROPERTY(QString choiceHelp READ choiceHelp CONSTANT)
    Q_PROPERTY(QString televisionOption READ televisionOption CONSTANT)
    Q_PROPERTY(QString computerOption READ computerOption CONSTANT)
    Q_PROPERTY(QString televisionOptionIcon READ televisionOptionIcon CONSTANT)
    Q_PROPERTY(QString computerOptionIcon READ computerOptionIcon CONSTANT)
    Q_PROPERTY(QString noVolumeControlText READ noVolumeControlText CONSTANT)

    Q_PROPERTY(QString muteIcon READ muteIcon NOTIFY changed)
    Q_PROPERTY(QString muteLabel READ muteLabel NOTIFY changed)
    Q_PROPERTY(QString muteHelp READ muteHelp NOTIFY changed)
    Q_PROPERTY(double televisionLevel READ televisionLevel NOTIFY changed)
    Q_PROPERTY(bool televisionSliderEnabled READ televisionSliderEnabled NOTIFY changed)
    Q_PROPERTY(int televisionAccessibleValue READ televisionAccessibleValue NOTIFY changed)
    Q_PROPERTY(QString televisionNumber READ televisionNumber NOTIFY changed)
    Q_PROPERTY(QString televisionSliderLabel READ televisionSliderLabel CONSTANT)

    Q_PROPERTY(bool hasComputerVolume READ hasComputerVolume NOTIFY changed)
    Q_PROPERTY(QString computerNote READ computerNote NOTIFY changed)
    Q_PROPERTY(double computerLevel READ computerLevel NOTIFY changed)
    Q_PROPERTY(int computerPercent READ computerPercent NOTIFY changed)
    Q_PROPERTY(QString computerSliderLabel READ computerSliderLabel CONSTANT)
    Q_PROPERTY(QString computerHelp READ computerHelp CONSTANT)
    Q_PROPERTY(QString computerIcon READ computerIcon CONSTANT)

    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString delayText READ delayText NOTIFY changed)
    Q_PROPERTY(QString delayAccessibleName READ delayAccessibleName NOTIFY changed)
    Q_PROPERTY(QString timingTitle READ timingTitle CONSTANT)
    Q_PROPERTY(QString earlierLabel READ earlierLabel CONSTANT)
    Q_PROPERTY(QString earlierHelp READ earlierHelp CONSTANT)
    Q_PROPERTY(QString earlierIcon READ earlierIcon CONSTANT)
    Q_PROPERTY(QString laterLabel READ laterLabel CONSTANT)
    Q_PROPERTY(QString laterHelp READ laterHelp CONSTANT)
    Q_PROPERTY(QString laterIcon READ laterIcon CONSTANT)

public:
    /// The controls of the TV with `deviceURL` among `model`'s televisions; `main` is the model's executor, where the
    /// actions' tasks run. `model` and `volume` outlive the tasks this starts.
    SoundControlsViewModel(TelevisionsModel& model, SystemVolume& volume, boost::asio::any_io_executor main,
                           std::string deviceURL, QObject* parent = nullptr);
    ~SoundControlsViewModel() override;

    QString deviceURL() const;

    QString buttonSymbol() const;
    QString buttonIcon() const;
    double buttonFill() const { return button().fill; }
    bool buttonPulses() const { return button().pulses; }
    QString buttonAccessibleName() const;
    QString buttonHelp() const;

    bool onComputer() const { return popover().onComputer; }
    bool choiceAvailable() const { return popover().available; }
    double choiceOpacity() const { return popover().choiceOpacity; }
    /// Empty while the choice can be changed.
    QString choiceNote() const;
    /// "computer", "television" or "noVolumeControl": what the popover holds below the choice.
    QString body() const;
    QString choiceLabel() const;
    QString choiceHelp() const;
    QString televisionOption() const;
    QString computerOption() const;
    QString televisionOptionIcon() const;
    QString computerOptionIcon() const;
    QString noVolumeControlText() const;

    QString muteIcon() const;
    QString muteLabel() const;
    QString muteHelp() const;
    double televisionLevel() const { return televisionRow().sliderValue; }
    bool televisionSliderEnabled() const { return televisionRow().sliderEnabled; }
    int televisionAccessibleValue() const { return static_cast<int>(televisionRow().accessibilityValue); }
    QString televisionNumber() const;
    QString televisionSliderLabel() const;

    bool hasComputerVolume() const { return !computerRow().note; }
    /// Empty while the volume is known.
    QString computerNote() const;
    double computerLevel() const { return computerRow().sliderValue; }
    int computerPercent() const { return static_cast<int>(computerRow().percent); }
    QString computerSliderLabel() const;
    QString computerHelp() const;
    QString computerIcon() const;

    /// Empty without a session on this computer.
    QString statusText() const;
    QString delayText() const;
    QString delayAccessibleName() const;
    QString timingTitle() const;
    QString earlierLabel() const;
    QString earlierHelp() const;
    QString earlierIcon() const;
    QString laterLabel() const;
    QString laterHelp() const;
    QString laterIcon() const;

    /// The sound button: this computer's volume is followed from now on, and the TV's volume is read when it has
    /// volume control.
    Q_INVOKABLE void openPopover();
    /// A segment of the choice: true for this computer. Only a change starts or ends the session.
    Q_INVOKABLE void chooseComputer(bool computer);
    /// The TV volume slider while it moves: shown at once, sent only on release.
    Q_INVOKABLE void dragTelevisionVolume(double value);
    Q_INVOKABLE void releaseTelevisionVolume();
    Q_INVOKABLE void toggleMute();
    /// The slider's accessibility increment (positive) or decrement (negative): the TV's volume by one step.
    Q_INVOKABLE void stepTelevisionVolume(int direction);
    Q_INVOKABLE void setComputerLevel(double level);
    Q_INVOKABLE void soundEarlier();
    Q_INVOKABLE void soundLater();

Q_SIGNALS:
    void changed();

private:
    std::optional<Television> television() const;
    std::optional<sound::ListeningStatus> listeningStatus() const;
    std::optional<TelevisionVolume> volume() const;
    sound::Button button() const;
    sound::Popover popover() const;
    sound::TelevisionRow televisionRow() const;
    sound::ComputerRow computerRow() const;
    std::optional<double> delay() const;

    TelevisionsModel& model_;
    SystemVolume& systemVolume_;
    boost::asio::any_io_executor main_;
    std::string deviceURL_;
    Subscription televisions_;
    Subscription listening_;
    Subscription volumes_;
    Subscription playback_;
    Subscription running_;
    Subscription level_;
};

}  // namespace vistagon
