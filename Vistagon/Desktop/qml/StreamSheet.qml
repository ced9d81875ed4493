import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The stream link sheet: 440 wide, its texts and rules from the sheet's view model.
Window {
    id: window
    required property QtObject sheet
    readonly property color seaGlass: Qt.rgba(0.29, 0.88, 0.77, 1)

    objectName: "streamSheet"
    title: window.sheet.heading
    flags: Qt.Dialog
    modality: Qt.WindowModal
    color: "transparent"
    width: 440
    height: content.implicitHeight + 48
    minimumWidth: width
    maximumWidth: width
    visible: !window.sheet.dismissed
    onClosing: window.sheet.cancel()

    WindowGradient {
        anchors.fill: parent
    }

    component SheetField: TextField {
        id: field
        color: "white"
        placeholderTextColor: Qt.rgba(1, 1, 1, 0.45)
        leftPadding: 10
        rightPadding: 10
        topPadding: 7
        bottomPadding: 7
        background: Rectangle {
            radius: 8
            color: Qt.rgba(1, 1, 1, 0.08)
            border.width: 1
            border.color: field.activeFocus ? Qt.rgba(0.29, 0.88, 0.77, 0.65) : Qt.rgba(1, 1, 1, 0.15)
        }
    }

    ColumnLayout {
        id: content
        x: 24
        y: 24
        width: window.width - 48
        spacing: 16

        ColumnLayout {
            spacing: 2
            Label {
                text: window.sheet.heading
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 17
                font.weight: Font.DemiBold
            }
            Label {
                text: qsTr("Paste a direct HLS link ending in .m3u8.")
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.6)
                font.pixelSize: 11
            }
        }

        SheetField {
            id: link
            objectName: "streamLink"
            Layout.fillWidth: true
            Accessible.name: qsTr("Stream URL")
            placeholderText: "https://developer.example.com/streams/live.m3u8"
            text: window.sheet.link
            focus: window.sheet.focusedField === "link"
            onTextEdited: window.sheet.setLink(text)
            onAccepted: window.sheet.submit()
        }

        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Label {
                text: qsTr("Name")
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.6)
                font.pixelSize: 11
            }
            SheetField {
                objectName: "streamName"
                Layout.fillWidth: true
                Accessible.name: qsTr("Name")
                placeholderText: qsTr("Shown on the TV and in the library")
                text: window.sheet.title
                focus: window.sheet.focusedField === "title"
                onTextEdited: window.sheet.setTitle(text)
                onAccepted: window.sheet.submit()
            }
        }

        // Only in the open mode: the other modes always add.
        Loader {
            active: window.sheet.showsAddToLibrary
            visible: active
            sourceComponent: CheckBox {
                objectName: "addToLibrary"
                checked: window.sheet.addingToLibrary
                onToggled: window.sheet.setAddingToLibrary(checked)
                contentItem: ColumnLayout {
                    spacing: 2
                    Label {
                        text: qsTr("Add to Library")
                        textFormat: Text.PlainText
                        color: "white"
                    }
                    Label {
                        text: qsTr("Lists the stream under Streams in the library, with its position.")
                        textFormat: Text.PlainText
                        color: Qt.rgba(1, 1, 1, 0.6)
                        font.pixelSize: 11
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Item {
                Layout.fillWidth: true
            }
            Button {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                onClicked: window.sheet.cancel()
            }
            Button {
                objectName: "primaryButton"
                text: window.sheet.primaryTitle
                enabled: window.sheet.primaryEnabled
                highlighted: true
                onClicked: window.sheet.submit()
            }
        }
    }

    Shortcut {
        sequence: StandardKey.Cancel
        onActivated: window.sheet.cancel()
    }
}
