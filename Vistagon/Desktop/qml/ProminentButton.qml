import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.impl

// The windows' confirming button: the sea-glass accent filled in, dark text, the same on every desktop.
Button {
    id: control

    padding: 6
    leftPadding: 14
    rightPadding: 14
    icon.width: 16
    icon.height: 16
    font.pixelSize: 13
    font.weight: Font.DemiBold

    contentItem: IconLabel {
        spacing: 6
        display: control.display
        icon: control.icon
        text: control.text
        font: control.font
        color: control.enabled ? Qt.rgba(0.02, 0.12, 0.12, 1) : Qt.rgba(0.02, 0.12, 0.12, 0.5)
    }

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 28
        radius: height / 2
        opacity: control.enabled ? 1 : 0.45
        color: control.down ? Qt.rgba(0.22, 0.72, 0.63, 1)
                            : control.hovered ? Qt.rgba(0.36, 0.93, 0.82, 1) : Qt.rgba(0.29, 0.88, 0.77, 1)
        border.width: control.visualFocus ? 2 : 0
        border.color: "white"
    }
}
