import QtQuick
import QtQuick.Controls

// The main window; its content comes with the main window's own views.
ApplicationWindow {
    id: window
    required property QtObject commands

    objectName: "main"
    title: "Vistagon"
    width: 640
    height: 420
    visible: false

    menuBar: MenuBar {
        Menu {
            title: qsTr("Vistagon")
            MenuItem {
                objectName: "aboutItem"
                text: qsTr("About Vistagon")
                onTriggered: window.commands.openWindow("about")
            }
            MenuItem {
                objectName: "checkForUpdatesItem"
                text: qsTr("Check for Updates…")
                enabled: window.commands.checkForUpdatesEnabled
                onTriggered: window.commands.checkForUpdates()
            }
            MenuSeparator {}
            MenuItem {
                text: qsTr("Settings…")
                onTriggered: window.commands.openWindow("settings")
            }
            MenuSeparator {}
            MenuItem {
                text: qsTr("Quit Vistagon")
                onTriggered: window.commands.quit()
            }
        }
        Menu {
            id: help
            objectName: "helpMenu"
            title: qsTr("Help")
            // Without a support address the group is empty.
            MenuItem {
                id: sendFeedback
                objectName: "sendFeedbackItem"
                text: qsTr("Send Feedback…")
                onTriggered: window.commands.sendFeedback()
            }
            Component.onCompleted: {
                if (!window.commands.sendFeedbackShown)
                    help.removeItem(sendFeedback)
            }
        }
    }

    background: WindowGradient {}

    Shortcut {
        sequence: "Ctrl+L"
        context: Qt.ApplicationShortcut
        onActivated: window.commands.openWindow("library")
    }
    Shortcut {
        sequence: "Ctrl+,"
        context: Qt.ApplicationShortcut
        onActivated: window.commands.openWindow("settings")
    }
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: window.commands.quit()
    }
}
