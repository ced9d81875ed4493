import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.impl

// The windows' ordinary button: a translucent rounded pill on the dark windows, the same on every desktop (no
// version of the system picks another look). A row of them takes this look by using this type.
Button {
    id: control
    // A button that warns (forgetting a TV) writes its title in red.
    property color textColor: "white"

    // Tab reaches it, a click does not: the main window passes Space and the arrows on when they are not the TV's
    // (busy, loading), and a button focused by the click that pressed it would take them and press again.
    focusPolicy: Qt.TabFocus
    padding: 6
    leftPadding: control.text.length > 0 ? 12 : 7
    rightPadding: control.text.length > 0 ? 12 : 7
    icon.width: 16
    icon.height: 16
    icon.color: control.enabled ? "white" : Qt.rgba(1, 1, 1, 0.35)
    font.pixelSize: 13

    contentItem: IconLabel {
        spacing: 6
        display: control.display
        icon: control.icon
        text: control.text
        font: control.font
        color: control.enabled ? control.textColor
                               : Qt.rgba(control.textColor.r, control.textColor.g, control.textColor.b, 0.35)
    }

    background: Rectangle {
        implicitWidth: 30
        implicitHeight: 28
        radius: height / 2
        color: control.down ? Qt.rgba(1, 1, 1, 0.22)
                            : control.hovered && control.enabled ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(1, 1, 1, 0.10)
        border.width: 1
        border.color: control.visualFocus ? Qt.rgba(0.29, 0.88, 0.77, 0.8) : Qt.rgba(1, 1, 1, 0.14)
    }
}
