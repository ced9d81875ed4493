import QtQuick
import QtQuick.Controls

// The settings window: the tabs and the page chosen, as tall as that page.
SettingsWindowBase {
    id: window
    required property QtObject settings

    objectName: "settings"
    title: qsTr("Settings")
    width: view.implicitWidth
    height: view.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: false
    onVisibleChanged: {
        if (visible)
            window.settings.windowShown()
    }

    SettingsView {
        id: view
        anchors.fill: parent
        settings: window.settings
        active: window.visible
    }
}
