import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A sheet that asks to confirm one action: the question, what confirming does, "Cancel" (Escape) and the confirm
// button (Return). Confirming closes the sheet first, then emits `confirmed` once; cancelling only closes it. Its
// owner shows it with `show()`.
Window {
    id: sheet

    property string heading
    property string message
    property string confirmTitle
    readonly property color seaGlass: Qt.rgba(0.29, 0.88, 0.77, 1)

    signal confirmed

    function confirm() {
        if (!sheet.visible)
            return;
        sheet.close();
        sheet.confirmed();
    }

    objectName: "confirmationSheet"
    title: sheet.heading
    flags: Qt.Dialog
    modality: Qt.WindowModal
    color: "transparent"
    width: 400
    height: content.implicitHeight + 48
    minimumWidth: width
    maximumWidth: width
    visible: false

    SheetBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        id: content
        x: 24
        y: 24
        width: sheet.width - 48
        spacing: 16

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6

            Label {
                Layout.fillWidth: true
                text: sheet.heading
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "white"
                font.pixelSize: 17
                font.weight: Font.DemiBold
            }
            Label {
                objectName: "message"
                Layout.fillWidth: true
                text: sheet.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Qt.rgba(1, 1, 1, 0.6)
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
                onClicked: sheet.close()
            }
            Button {
                objectName: "confirmButton"
                text: sheet.confirmTitle
                highlighted: true
                onClicked: sheet.confirm()
            }
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: sheet.confirm()
    }
    Shortcut {
        sequence: StandardKey.Cancel
        onActivated: sheet.close()
    }
}
