import QtQuick
import QtQuick.Controls

// The AI Assistants page: registers Vistagon with Claude Desktop or ChatGPT Desktop after asking.
SettingsPage {
    id: assistants
    required property QtObject page
    readonly property var state: assistants.page.state
    property string asking: ""

    SettingsRow {
        objectName: "row-assistants"
        texts: assistants.state

        PlainButton {
            objectName: "claudeButton"
            text: qsTr("Claude…")
            enabled: assistants.state.buttonsEnabled
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Register Vistagon with Claude Desktop")
            onClicked: assistants.asking = "claude"
        }
        PlainButton {
            objectName: "chatGPTButton"
            text: qsTr("ChatGPT…")
            enabled: assistants.state.buttonsEnabled
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Add Vistagon as a local ChatGPT Desktop plugin")
            onClicked: assistants.asking = "chatGPT"
        }
    }

    footer: Item {
        width: parent ? parent.width : 0
        height: error.height
        visible: assistants.state.error.length > 0

        ToolButton {
            width: 18
            height: 18
            padding: 0
            display: AbstractButton.IconOnly
            icon.name: "dialog-error"
            icon.color: SettingsMetrics.red
            focusPolicy: Qt.NoFocus
            hoverEnabled: false
            background: Item {}
            Accessible.ignored: true
        }
        // Selectable, so that the sentence can be copied.
        TextEdit {
            id: error
            objectName: "assistantsError"
            x: 22
            width: parent.width - x
            readOnly: true
            selectByMouse: true
            text: assistants.state.error
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            color: SettingsMetrics.red
            selectionColor: Qt.rgba(0.29, 0.88, 0.77, 0.4)
            font.pixelSize: SettingsMetrics.captionSize
        }
    }

    Dialog {
        id: confirmation
        objectName: "assistantConfirmation"
        readonly property var texts: assistants.asking.length > 0 ? assistants.page.confirmation(assistants.asking) : ({})
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(380, parent ? parent.width - 40 : 380)
        modal: true
        visible: assistants.asking.length > 0
        closePolicy: Popup.CloseOnEscape
        onClosed: assistants.asking = ""
        header: Label {
            padding: 16
            bottomPadding: 0
            text: confirmation.texts.title || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.bold: true
            color: SettingsMetrics.text
        }
        contentItem: Label {
            text: confirmation.texts.message || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: SettingsMetrics.secondaryText
        }
        footer: DialogButtonBox {
            PlainButton {
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            ProminentButton {
                objectName: "confirmButton"
                text: confirmation.texts.confirmButton || ""
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: {
            const assistant = assistants.asking
            assistants.asking = ""
            assistants.page.registerWith(assistant)
        }
    }
}
