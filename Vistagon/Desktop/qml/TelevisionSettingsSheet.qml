import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One TV's settings: its name of our own and what it plays. Done stores them; Cancel and Escape store nothing.
SettingsWindowBase {
    id: window
    required property QtObject sheet
    readonly property var state: window.sheet.state

    objectName: "televisionSettings"
    title: qsTr("TV Settings")
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    width: SettingsMetrics.sheetWidth
    height: content.implicitHeight + 2 * SettingsMetrics.sheetInset
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: window.sheet.open
    onClosing: window.sheet.cancel()

    component CapabilityRow: ColumnLayout {
        id: capability
        property string title
        property string description
        property bool on
        property string warning
        signal flipped(bool on)

        Layout.fillWidth: true
        Layout.topMargin: SettingsMetrics.capabilityRowInset
        Layout.bottomMargin: SettingsMetrics.capabilityRowInset
        spacing: SettingsMetrics.capabilityRowSpacing

        RowLayout {
            Layout.fillWidth: true
            spacing: SettingsMetrics.rowSpacing
            ColumnLayout {
                Layout.fillWidth: true
                spacing: SettingsMetrics.titleDetailSpacing
                Label {
                    Layout.fillWidth: true
                    text: capability.title
                    textFormat: Text.PlainText
                    color: SettingsMetrics.text
                    font.pixelSize: SettingsMetrics.calloutSize
                    font.weight: Font.Medium
                }
                Label {
                    Layout.fillWidth: true
                    text: capability.description
                    textFormat: Text.PlainText
                    color: SettingsMetrics.secondaryText
                    font.pixelSize: SettingsMetrics.captionSize
                    wrapMode: Text.Wrap
                }
            }
            SettingsSwitch {
                objectName: capability.objectName + "Switch"
                model: ({ on: capability.on, enabled: true })
                Accessible.name: capability.title
                onFlipped: on => capability.flipped(on)
            }
        }
        RowLayout {
            objectName: capability.objectName + "Warning"
            Layout.fillWidth: true
            visible: opacity > 0
            opacity: capability.warning.length > 0 ? 1 : 0
            spacing: 4
            Behavior on opacity {
                NumberAnimation { duration: 200 }
            }
            ToolButton {
                Layout.alignment: Qt.AlignTop
                implicitWidth: 16
                implicitHeight: 16
                padding: 0
                display: AbstractButton.IconOnly
                icon.name: "dialog-warning"
                icon.color: SettingsMetrics.yellow
                focusPolicy: Qt.NoFocus
                hoverEnabled: false
                background: Item {}
                Accessible.ignored: true
            }
            Label {
                Layout.fillWidth: true
                text: capability.warning
                textFormat: Text.PlainText
                color: SettingsMetrics.text
                font.pixelSize: SettingsMetrics.captionSize
                wrapMode: Text.Wrap
            }
        }
    }

    ColumnLayout {
        id: content
        x: SettingsMetrics.sheetInset
        y: SettingsMetrics.sheetInset
        width: window.width - 2 * SettingsMetrics.sheetInset
        spacing: SettingsMetrics.sheetSectionSpacing

        ColumnLayout {
            Layout.fillWidth: true
            spacing: SettingsMetrics.sheetHeaderSpacing
            Label {
                text: qsTr("TV Settings")
                textFormat: Text.PlainText
                color: SettingsMetrics.text
                font.pixelSize: SettingsMetrics.title3Size
                font.weight: Font.DemiBold
            }
            TextEdit {
                objectName: "caption"
                Layout.fillWidth: true
                visible: text.length > 0
                readOnly: true
                selectByMouse: true
                text: window.state.caption
                textFormat: TextEdit.PlainText
                color: SettingsMetrics.secondaryText
                selectionColor: Qt.rgba(0.29, 0.88, 0.77, 0.4)
                font.pixelSize: SettingsMetrics.captionSize
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: SettingsMetrics.sheetNameSpacing
            PlainField {
                id: name
                objectName: "televisionName"
                Layout.fillWidth: true
                text: window.state.name
                plainPlaceholder: window.state.namePlaceholder
                font.pixelSize: SettingsMetrics.bodySize
                leftPadding: SettingsMetrics.fieldSideInset
                rightPadding: SettingsMetrics.fieldSideInset
                topPadding: SettingsMetrics.fieldVerticalInset
                bottomPadding: SettingsMetrics.fieldVerticalInset
                Accessible.name: qsTr("Name")
                focus: true
                onTextEdited: window.sheet.setName(name.text)
                onAccepted: window.sheet.done()
                background: Rectangle {
                    radius: SettingsMetrics.fieldRadius
                    color: SettingsMetrics.fieldFill
                    border.width: 1
                    border.color: name.activeFocus ? SettingsMetrics.focusedBorder : SettingsMetrics.fieldBorder
                }
            }
            Label {
                objectName: "nameCaption"
                Layout.fillWidth: true
                text: window.state.nameCaption
                textFormat: Text.PlainText
                color: SettingsMetrics.secondaryText
                font.pixelSize: SettingsMetrics.captionSize
                wrapMode: Text.Wrap
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: panel.implicitHeight + 2 * SettingsMetrics.panelVerticalInset
            radius: SettingsMetrics.cardRadius
            color: SettingsMetrics.card

            ColumnLayout {
                id: panel
                x: SettingsMetrics.panelSideInset
                y: SettingsMetrics.panelVerticalInset
                width: parent.width - 2 * SettingsMetrics.panelSideInset
                spacing: 0

                Label {
                    Layout.bottomMargin: SettingsMetrics.panelHeadingGap
                    text: qsTr("This TV Plays")
                    textFormat: Text.PlainText
                    color: SettingsMetrics.text
                    font.pixelSize: SettingsMetrics.headlineSize
                    font.bold: true
                }
                CapabilityRow {
                    objectName: "uhd"
                    title: qsTr("4K and HDR Video")
                    description: qsTr("Turn off for a Full HD TV. Vistagon then converts 4K, 10-bit, and HDR video to 1080p while streaming.")
                    on: window.state.playsUHD
                    warning: window.state.uhdWarning
                    onFlipped: on => window.sheet.setPlaysUHD(on)
                }
                SettingsDivider {}
                CapabilityRow {
                    objectName: "dts"
                    title: qsTr("DTS Audio")
                    description: qsTr("Turn on if this TV plays DTS soundtracks. Otherwise Vistagon plays another track in the same language or converts DTS to AC3 while streaming.")
                    on: window.state.playsDTS
                    warning: window.state.dtsWarning
                    onFlipped: on => window.sheet.setPlaysDTS(on)
                }
                Label {
                    Layout.fillWidth: true
                    Layout.topMargin: SettingsMetrics.footnoteGap
                    text: qsTr("Vistagon suggests these from the TV’s model. Changes apply from the next video you play.")
                    textFormat: Text.PlainText
                    color: SettingsMetrics.secondaryText
                    font.pixelSize: SettingsMetrics.captionSize
                    wrapMode: Text.Wrap
                }
            }
        }

        Label {
            objectName: "sheetFailure"
            Layout.fillWidth: true
            visible: text.length > 0
            text: window.state.failure
            textFormat: Text.PlainText
            color: SettingsMetrics.red
            font.pixelSize: SettingsMetrics.captionSize
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.fillWidth: true
            PlainButton {
                objectName: "forgetButton"
                visible: window.state.canForget
                text: qsTr("Forget This TV")
                textColor: SettingsMetrics.red
                onClicked: window.sheet.forget()
            }
            Item {
                Layout.fillWidth: true
            }
            PlainButton {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                onClicked: window.sheet.cancel()
            }
            ProminentButton {
                objectName: "doneButton"
                text: qsTr("Done")
                onClicked: window.sheet.done()
            }
        }
    }

    Shortcut {
        sequence: "Escape"
        onActivated: window.sheet.cancel()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: window.sheet.done()
    }
}
