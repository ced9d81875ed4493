import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.impl

// The main window: the TVs under "Televisions", the status line and the error line, 540 wide and as tall as its
// content. Every text from outside (names, titles, errors) is plain text.
ApplicationWindow {
    id: window
    required property QtObject commands
    required property QtObject main
    readonly property color seaGlass: Qt.rgba(0.29, 0.88, 0.77, 1)
    readonly property var markColours: window.main.titleMarkColours(window.active)

    objectName: "main"
    title: "Vistagon"
    width: 540
    height: Math.min(content.implicitHeight + (window.menuBar ? window.menuBar.height : 0), 900)
    minimumWidth: 540
    maximumWidth: 540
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

    Flickable {
        anchors.fill: parent
        contentHeight: content.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: content
            width: parent.width
            spacing: 0

            // The title mark: the window manager shows the title; this strip only carries the mark, inert.
            Row {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                spacing: 6
                Accessible.ignored: true
                enabled: false
                IconImage {
                    source: "qrc:/qt/qml/Vistagon/Desktop/icons/MenuBarTV.png"
                    sourceSize.height: 16
                    anchors.verticalCenter: parent.verticalCenter
                    color: window.markColours[0]
                }
                Label {
                    text: "Vistagon"
                    color: window.markColours[1]
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.topMargin: 8
                Layout.bottomMargin: 24
                spacing: 24

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 10

                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            text: qsTr("Televisions")
                            color: "white"
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            Accessible.role: Accessible.Heading
                        }
                        Item { Layout.fillWidth: true }
                        BusyIndicator {
                            objectName: "searchSpinner"
                            visible: window.main.searching
                            running: visible
                            Layout.preferredWidth: 20
                            Layout.preferredHeight: 20
                        }
                        PlainButton {
                            objectName: "refreshButton"
                            icon.name: window.main.iconName("arrow.clockwise")
                            enabled: window.main.refreshEnabled
                            Accessible.name: qsTr("Refresh")
                            ToolTip.text: qsTr("Look for TVs on the network again")
                            ToolTip.visible: hovered
                            ToolTip.delay: 600
                            onClicked: window.main.refresh()
                        }
                        PlainButton {
                            objectName: "libraryButton"
                            icon.name: window.main.iconName("books.vertical")
                            Accessible.name: qsTr("Library")
                            ToolTip.text: qsTr("Library (Ctrl+L)")
                            ToolTip.visible: hovered
                            ToolTip.delay: 600
                            onClicked: window.main.openLibrary()
                        }
                        PlainButton {
                            objectName: "settingsButton"
                            icon.name: window.main.iconName("gearshape")
                            Accessible.name: qsTr("Settings")
                            ToolTip.text: qsTr("Settings")
                            ToolTip.visible: hovered
                            ToolTip.delay: 600
                            onClicked: window.main.openSettings()
                        }
                    }

                    Repeater {
                        id: tiles
                        objectName: "tiles"
                        model: window.main.televisions
                        delegate: TelevisionTile {
                            required property int index
                            required property var model
                            Layout.fillWidth: true
                            main: window.main
                            row: index
                            values: model
                        }
                    }

                    Rectangle {
                        objectName: "emptyState"
                        visible: window.main.emptyState.length > 0
                        Layout.fillWidth: true
                        implicitHeight: emptyRow.implicitHeight + 32
                        radius: 16
                        color: Qt.rgba(1, 1, 1, 0.08)
                        Row {
                            id: emptyRow
                            x: 16
                            y: 16
                            spacing: 8
                            IconImage {
                                name: window.main.iconName("tv")
                                sourceSize.width: 16
                                sourceSize.height: 16
                                color: Qt.rgba(1, 1, 1, 0.6)
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Label {
                                text: window.main.emptyState
                                textFormat: Text.PlainText
                                color: Qt.rgba(1, 1, 1, 0.6)
                            }
                        }
                    }

                    Label {
                        objectName: "statusLine"
                        visible: text.length > 0
                        Layout.fillWidth: true
                        text: window.main.status
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Qt.rgba(1, 1, 1, 0.6)
                        font.pixelSize: 12
                    }
                }

                RowLayout {
                    objectName: "errorBanner"
                    visible: window.main.banner.length > 0
                    Layout.fillWidth: true
                    spacing: 12
                    TextEdit {
                        Layout.fillWidth: true
                        text: window.main.banner
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        color: "#ff6b6b"
                        font.pixelSize: 13
                    }
                    PlainButton {
                        visible: window.main.sendsReport
                        text: qsTr("Send Report")
                        ToolTip.text: qsTr("Send the TV model, the file type, and this error to the developer. No file names, folders, or network addresses.")
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        onClicked: window.main.sendReport()
                    }
                }
            }
        }
    }

    Dialog {
        id: renameDialog
        objectName: "renameDialog"
        title: qsTr("Rename TV")
        modal: true
        anchors.centerIn: parent
        width: 400
        visible: window.main.renaming
        closePolicy: Popup.CloseOnEscape
        onAboutToShow: nameField.text = window.main.nameDraft
        onOpened: nameField.forceActiveFocus()
        onRejected: window.main.cancelRename()
        onClosed: if (window.main.renaming) window.main.cancelRename()
        ColumnLayout {
            anchors.fill: parent
            spacing: 12
            Label {
                Layout.fillWidth: true
                text: window.main.renameMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            TextField {
                id: nameField
                objectName: "nameField"
                Layout.fillWidth: true
                placeholderText: qsTr("Bedroom TV")
                onAccepted: window.main.confirmRename(nameField.text)
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button {
                    text: qsTr("Cancel")
                    onClicked: window.main.cancelRename()
                }
                Button {
                    objectName: "renameButton"
                    text: qsTr("Rename")
                    highlighted: true
                    onClicked: window.main.confirmRename(nameField.text)
                }
            }
        }
    }

    Dialog {
        id: choiceDialog
        objectName: "choiceDialog"
        title: qsTr("Play on Which TV?")
        modal: true
        anchors.centerIn: parent
        width: 360
        visible: window.main.choosingTelevision
        closePolicy: Popup.CloseOnEscape
        onClosed: if (window.main.choosingTelevision) window.main.cancelTelevisionChoice()
        ColumnLayout {
            anchors.fill: parent
            spacing: 8
            Label {
                Layout.fillWidth: true
                text: window.main.choiceMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            Repeater {
                model: window.main.choiceButtons
                delegate: Button {
                    required property int index
                    required property string modelData
                    Layout.fillWidth: true
                    text: modelData
                    contentItem: Label {
                        text: parent.text
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                    }
                    onClicked: window.main.chooseTelevision(index)
                }
            }
            Button {
                Layout.fillWidth: true
                text: qsTr("Cancel")
                onClicked: window.main.cancelTelevisionChoice()
            }
        }
    }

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
