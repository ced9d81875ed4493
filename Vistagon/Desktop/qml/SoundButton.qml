import QtQuick
import QtQuick.Controls

// A TV tile's sound button: where the TV's sound plays and how loud the TV is, pulsing while this computer looks for
// the TV's position. A click opens the sound popover below it.
//
// Interface:
//   required property QtObject controls   the TV's SoundControlsViewModel
//   property Popup popover                 the attached SoundPopover (open while a person uses it)
//   signal popoverOpened()                 after a click opened the popover, for the window's one open popover
// Object name "soundButton".
ToolButton {
    id: button
    required property QtObject controls
    property alias popover: popover
    signal popoverOpened

    objectName: "soundButton"
    display: AbstractButton.IconOnly
    icon.name: button.controls.buttonIcon
    icon.width: 22
    icon.height: 22
    icon.color: button.controls.onComputer ? Qt.rgba(0.29, 0.88, 0.77, 1) : "white"
    background: Rectangle {
        implicitWidth: 30
        implicitHeight: 30
        radius: 6
        color: button.down ? Qt.rgba(1, 1, 1, 0.25) : button.hovered ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
    }
    Accessible.name: button.controls.buttonAccessibleName
    ToolTip.text: button.controls.buttonHelp
    ToolTip.visible: hovered && !popover.visible
    ToolTip.delay: 600

    SequentialAnimation {
        running: button.controls.buttonPulses
        loops: Animation.Infinite
        onRunningChanged: if (!running)
            button.contentItem.opacity = 1
        NumberAnimation {
            target: button.contentItem
            property: "opacity"
            to: 0.35
            duration: 600
            easing.type: Easing.InOutQuad
        }
        NumberAnimation {
            target: button.contentItem
            property: "opacity"
            to: 1
            duration: 600
            easing.type: Easing.InOutQuad
        }
    }

    onClicked: {
        button.controls.openPopover();
        popover.open();
        button.popoverOpened();
    }

    SoundPopover {
        id: popover
        controls: button.controls
        x: Math.round((button.width - width) / 2)
        y: button.height + 4
    }
}
