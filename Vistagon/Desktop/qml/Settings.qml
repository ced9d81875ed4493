import QtQuick
import QtQuick.Controls

// The settings window; its pages come with the settings' own views.
ApplicationWindow {
    objectName: "settings"
    title: qsTr("Settings")
    width: 560
    height: 420
    visible: false
    background: WindowGradient {}
}
