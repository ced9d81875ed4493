import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A TV's sound popover: where the sound plays, then the TV's mute button and volume, or this computer's volume, the
// status line and the sound timing. Always dark.
//
// Interface:
//   required property QtObject controls   the TV's SoundControlsViewModel
//   open() / close()                       as any Popup; SoundButton opens it below itself
// Named parts for tests: "soundChoiceTelevision", "soundChoiceComputer", "televisionVolumeSlider", "muteButton",
// "televisionVolumeNumber", "choiceNote", "noVolumeControl", "computerVolumeSlider", "computerVolumeNumber", "listeningStatus", "soundEarlier",
// "soundDelay", "soundLater".
Popup {
    id: popover
    required property QtObject controls
    readonly property color seaGlass: Qt.rgba(0.29, 0.88, 0.77, 1)

    objectName: "soundPopover"
    // Takes the keys while open, so Escape closes it.
    focus: true
    padding: 14
    width: 260 + leftPadding + rightPadding

    background: Rectangle {
        radius: 10
        color: "#23272b"
        border.color: Qt.rgba(1, 1, 1, 0.15)
    }

    component Caption: Label {
        Layout.fillWidth: true
        font.pointSize: 9
        color: Qt.rgba(1, 1, 1, 0.6)
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }

    component SymbolButton: ToolButton {
        id: symbolButton
        property string help
        display: AbstractButton.IconOnly
        icon.width: 18
        icon.height: 18
        icon.color: "white"
        background: Rectangle {
            implicitWidth: 28
            implicitHeight: 28
            radius: 6
            color: symbolButton.down ? Qt.rgba(1, 1, 1, 0.25) : symbolButton.hovered ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
        }
        ToolTip.text: help
        ToolTip.visible: hovered && help.length > 0
        ToolTip.delay: 600
    }

    // One side of the choice, filled with the accent while chosen.
    component Segment: Button {
        id: segment
        property bool selected
        Layout.fillWidth: true
        icon.width: 16
        icon.height: 16
        icon.color: selected ? "black" : "white"
        palette.buttonText: selected ? "black" : "white"
        background: Rectangle {
            implicitHeight: 28
            radius: 6
            color: segment.selected ? Qt.rgba(0.29, 0.88, 0.77, 1) : segment.down ? Qt.rgba(1, 1, 1, 0.2) : Qt.rgba(1, 1, 1, 0.08)
        }
    }

    component VolumeNumber: Label {
        Layout.minimumWidth: 28
        color: "white"
        horizontalAlignment: Text.AlignRight
        textFormat: Text.PlainText
    }

    contentItem: ColumnLayout {
        spacing: 12

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            enabled: popover.controls.choiceAvailable
            opacity: popover.controls.choiceOpacity

            Label {
                text: popover.controls.choiceLabel
                color: "white"
                textFormat: Text.PlainText
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                Accessible.name: popover.controls.choiceLabel
                ToolTip.text: popover.controls.choiceHelp
                ToolTip.visible: choiceHover.hovered
                ToolTip.delay: 600
                HoverHandler {
                    id: choiceHover
                }
                Segment {
                    objectName: "soundChoiceTelevision"
                    selected: !popover.controls.onComputer
                    onClicked: popover.controls.chooseComputer(false)
                    text: popover.controls.televisionOption
                    icon.name: popover.controls.televisionOptionIcon
                }
                Segment {
                    objectName: "soundChoiceComputer"
                    selected: popover.controls.onComputer
                    onClicked: popover.controls.chooseComputer(true)
                    text: popover.controls.computerOption
                    icon.name: popover.controls.computerOptionIcon
                }
            }
        }

        Caption {
            objectName: "choiceNote"
            visible: popover.controls.choiceNote.length > 0
            text: popover.controls.choiceNote
        }

        // The TV's mute button, volume slider and number.
        RowLayout {
            visible: popover.controls.body === "television"
            Layout.fillWidth: true
            spacing: 10

            SymbolButton {
                objectName: "muteButton"
                icon.name: popover.controls.muteIcon
                Accessible.name: popover.controls.muteLabel
                help: popover.controls.muteHelp
                onClicked: popover.controls.toggleMute()
            }
            Slider {
                objectName: "televisionVolumeSlider"
                Layout.fillWidth: true
                from: 0
                to: 100
                value: popover.controls.televisionLevel
                palette.highlight: popover.seaGlass
                palette.dark: popover.seaGlass
                enabled: popover.controls.televisionSliderEnabled
                Accessible.name: popover.controls.televisionSliderLabel
                Accessible.onIncreaseAction: popover.controls.stepTelevisionVolume(1)
                Accessible.onDecreaseAction: popover.controls.stepTelevisionVolume(-1)
                onMoved: popover.controls.dragTelevisionVolume(value)
                // Sent to the TV once, when let go.
                onPressedChanged: if (!pressed)
                    popover.controls.releaseTelevisionVolume()
            }
            VolumeNumber {
                objectName: "televisionVolumeNumber"
                text: popover.controls.televisionNumber
            }
        }

        Caption {
            objectName: "noVolumeControl"
            visible: popover.controls.body === "noVolumeControl"
            text: popover.controls.noVolumeControlText
        }

        // This computer's volume, its note when unknown.
        Caption {
            visible: popover.controls.body === "computer" && !popover.controls.hasComputerVolume
            text: popover.controls.computerNote
        }
        RowLayout {
            visible: popover.controls.body === "computer" && popover.controls.hasComputerVolume
            Layout.fillWidth: true
            spacing: 10
            ToolTip.text: popover.controls.computerHelp
            ToolTip.visible: computerHover.hovered
            ToolTip.delay: 600
            HoverHandler {
                id: computerHover
            }

            SymbolButton {
                icon.name: popover.controls.computerIcon
                icon.color: popover.seaGlass
                focusPolicy: Qt.NoFocus
                hoverEnabled: false
                background: null
                Accessible.ignored: true
            }
            Slider {
                objectName: "computerVolumeSlider"
                Layout.fillWidth: true
                from: 0
                to: 1
                value: popover.controls.computerLevel
                palette.highlight: popover.seaGlass
                palette.dark: popover.seaGlass
                Accessible.name: popover.controls.computerSliderLabel
                onMoved: popover.controls.setComputerLevel(value)
            }
            VolumeNumber {
                objectName: "computerVolumeNumber"
                text: popover.controls.computerPercent
            }
        }

        // The session's status and the sound timing.
        ColumnLayout {
            visible: popover.controls.body === "computer"
            Layout.fillWidth: true
            spacing: 6

            Caption {
                objectName: "listeningStatus"
                text: popover.controls.statusText
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Label {
                    text: popover.controls.timingTitle
                    color: "white"
                    textFormat: Text.PlainText
                }
                Item {
                    Layout.fillWidth: true
                }
                SymbolButton {
                    objectName: "soundEarlier"
                    icon.name: popover.controls.earlierIcon
                    Accessible.name: popover.controls.earlierLabel
                    help: popover.controls.earlierHelp
                    onClicked: popover.controls.soundEarlier()
                }
                Label {
                    objectName: "soundDelay"
                    Layout.minimumWidth: 56
                    horizontalAlignment: Text.AlignHCenter
                    color: "white"
                    text: popover.controls.delayText
                    textFormat: Text.PlainText
                    Accessible.name: popover.controls.delayAccessibleName
                }
                SymbolButton {
                    objectName: "soundLater"
                    icon.name: popover.controls.laterIcon
                    Accessible.name: popover.controls.laterLabel
                    help: popover.controls.laterHelp
                    onClicked: popover.controls.soundLater()
                }
            }
        }
    }
}
