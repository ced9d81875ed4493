import QtQuick
import QtQuick.Controls

// The settings' button on the dark palette: plain, or prominent in the accent colour when highlighted.
Button {
    id: button
    property color textColor: button.highlighted ? "black" : SettingsMetrics.text

    leftPadding: 12
    rightPadding: 12
    topPadding: 5
    bottomPadding: 5
    font.pixelSize: SettingsMetrics.bodySize

    contentItem: Label {
        text: button.text
        textFormat: Text.PlainText
        font: button.font
        color: button.textColor
        opacity: button.enabled ? 1 : 0.5
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 26
        radius: 7
        opacity: button.enabled ? 1 : 0.4
        color: button.highlighted
               ? (button.down ? Qt.darker(SettingsMetrics.seaGlass, 1.2) : SettingsMetrics.seaGlass)
               : Qt.rgba(1, 1, 1, button.down ? 0.26 : button.hovered ? 0.2 : 0.14)
        border.width: button.visualFocus ? 1 : 0
        border.color: SettingsMetrics.focusedBorder
    }
}
