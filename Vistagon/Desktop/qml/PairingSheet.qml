import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Pairing a phone: the QR code, the code to type and the key to compare; while a phone waits, whether to pair it
// and under which name.
Dialog {
    id: sheet
    required property QtObject pairing
    readonly property var texts: sheet.pairing.texts

    objectName: "pairingSheet"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 380
    modal: true
    visible: sheet.pairing.open
    closePolicy: Popup.NoAutoClose
    onOpened: sheet.pairing.appeared()

    header: Label {
        padding: 16
        bottomPadding: 0
        text: sheet.texts.title
        textFormat: Text.PlainText
        font.bold: true
        font.pixelSize: SettingsMetrics.title3Size
        color: SettingsMetrics.text
    }

    contentItem: ColumnLayout {
        spacing: 10

        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            visible: sheet.pairing.content === "progress"
            running: visible
        }
        ColumnLayout {
            Layout.fillWidth: true
            visible: sheet.pairing.content === "invitation"
            spacing: 8

            Label {
                Layout.fillWidth: true
                text: sheet.texts.scanHint
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: SettingsMetrics.secondaryText
            }
            // The code drawn module by module, on white with its quiet zone.
            Rectangle {
                objectName: "qrCode"
                Layout.alignment: Qt.AlignHCenter
                readonly property int modules: sheet.pairing.qrSize
                readonly property int scale: modules > 0 ? Math.floor(180 / (modules + 8)) : 0
                implicitWidth: (modules + 8) * scale
                implicitHeight: implicitWidth
                visible: modules > 0
                color: "white"
                Accessible.name: sheet.texts.qrLabel
                Accessible.role: Accessible.Graphic

                Canvas {
                    anchors.fill: parent
                    readonly property string pattern: sheet.pairing.qrModules
                    onPatternChanged: requestPaint()
                    onPaint: {
                        const context = getContext("2d")
                        const size = parent.modules
                        const scale = parent.scale
                        context.fillStyle = "white"
                        context.fillRect(0, 0, width, height)
                        context.fillStyle = "black"
                        for (let y = 0; y < size; ++y)
                            for (let x = 0; x < size; ++x)
                                if (pattern.charAt(y * size + x) === "1")
                                    context.fillRect((x + 4) * scale, (y + 4) * scale, scale, scale)
                    }
                }
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: sheet.texts.codeCaption
                textFormat: Text.PlainText
                color: SettingsMetrics.secondaryText
                font.pixelSize: SettingsMetrics.captionSize
            }
            TextEdit {
                objectName: "pairingCode"
                Layout.alignment: Qt.AlignHCenter
                readOnly: true
                selectByMouse: true
                text: sheet.pairing.code
                textFormat: TextEdit.PlainText
                color: SettingsMetrics.text
                font.pixelSize: 28
                font.family: "monospace"
            }
            Label {
                Layout.fillWidth: true
                text: sheet.pairing.keyLine
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: SettingsMetrics.secondaryText
                font.pixelSize: SettingsMetrics.captionSize
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            visible: sheet.pairing.content === "confirmation"
            spacing: 8

            Label {
                objectName: "pairingQuestion"
                Layout.fillWidth: true
                text: sheet.pairing.question
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.bold: true
                color: SettingsMetrics.text
            }
            PlainField {
                id: name
                objectName: "pairingName"
                Layout.fillWidth: true
                text: sheet.pairing.nameDraft
                plainPlaceholder: sheet.texts.namePlaceholder
                onTextEdited: sheet.pairing.setNameDraft(name.text)
                onAccepted: sheet.pairing.pair()
            }
            Label {
                Layout.fillWidth: true
                text: sheet.texts.nameCaption
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: SettingsMetrics.secondaryText
                font.pixelSize: SettingsMetrics.captionSize
            }
        }
    }

    footer: DialogButtonBox {
        PlainButton {
            visible: sheet.pairing.content === "confirmation"
            text: sheet.texts.dontPairButton
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            onClicked: sheet.pairing.dontPair()
        }
        ProminentButton {
            visible: sheet.pairing.content === "confirmation"
            text: sheet.texts.pairButton
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            onClicked: sheet.pairing.pair()
        }
        PlainButton {
            visible: sheet.pairing.content !== "confirmation"
            text: sheet.texts.doneButton
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            onClicked: sheet.pairing.done()
        }
    }

    Shortcut {
        sequence: "Escape"
        enabled: sheet.visible
        onActivated: sheet.pairing.escape()
    }
}
