import QtQuick
import QtQuick.Controls.Basic

// A small borderless button on the dark windows (a tile's gear, a queue row's remove): nothing behind it until the
// pointer is over it. Basic's tool button would draw a light box on every row. Like the windows' other buttons it
// takes the keyboard focus by Tab only, so a click leaves Space and the arrows to the window.
ToolButton {
    id: control

    focusPolicy: Qt.TabFocus
    palette.buttonText: "white"
    palette.windowText: "white"
    background: Rectangle {
        implicitWidth: 18
        implicitHeight: 18
        radius: 4
        color: control.down ? Qt.rgba(1, 1, 1, 0.25) : control.hovered ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
    }
}
