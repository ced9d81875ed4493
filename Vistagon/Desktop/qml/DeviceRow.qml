import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One paired phone: its kind, its name to edit in place, when it was last used and its remove button.
Item {
    id: row
    required property QtObject page
    required property int index
    readonly property var device: row.page.state.devices[row.index] || ({})

    width: parent ? parent.width : 0
    height: line.implicitHeight + SettingsMetrics.deviceBottomInset

    function commit() {
        name.text = row.page.commitName(row.index, name.text)
    }

    RowLayout {
        id: line
        x: SettingsMetrics.deviceLeadingInset
        width: row.width - SettingsMetrics.deviceLeadingInset
        spacing: SettingsMetrics.deviceSpacing

        ToolButton {
            objectName: "deviceIcon"
            display: AbstractButton.IconOnly
            icon.name: row.device.icon || ""
            icon.color: SettingsMetrics.secondaryText
            focusPolicy: Qt.NoFocus
            hoverEnabled: false
            background: Item {}
            Accessible.ignored: true
        }
        PlainField {
            id: name
            objectName: "deviceName"
            Layout.fillWidth: true
            text: row.device.displayName || ""
            plainPlaceholder: row.device.placeholder || ""
            font.pixelSize: SettingsMetrics.calloutSize
            leftPadding: SettingsMetrics.deviceFieldSideInset
            rightPadding: SettingsMetrics.deviceFieldSideInset
            topPadding: SettingsMetrics.deviceFieldVerticalInset
            bottomPadding: SettingsMetrics.deviceFieldVerticalInset
            Accessible.name: qsTr("Device name")
            ToolTip.visible: nameHover.hovered && !activeFocus
            ToolTip.delay: 600
            ToolTip.text: qsTr("Click to name this device, to tell it apart from the others.")
            onAccepted: row.commit()
            onActiveFocusChanged: {
                if (!activeFocus)
                    row.commit()
            }
            background: Rectangle {
                radius: SettingsMetrics.deviceFieldRadius
                color: name.activeFocus ? SettingsMetrics.fieldFill
                     : nameHover.hovered ? SettingsMetrics.fieldHover : "transparent"
            }
            HoverHandler {
                id: nameHover
            }
            // The list was read again: the field follows the name unless it is being typed in.
            Connections {
                target: row
                function onDeviceChanged() {
                    name.text = row.page.followDisplayName(row.index, name.text, name.activeFocus)
                    if (!name.activeFocus)
                        name.cursorPosition = 0
                }
            }
            // A long name shows from its start.
            Component.onCompleted: name.cursorPosition = 0
        }
        Label {
            objectName: "lastUsed"
            visible: text.length > 0
            text: row.device.lastUsed || ""
            textFormat: Text.PlainText
            color: SettingsMetrics.secondaryText
            font.pixelSize: SettingsMetrics.captionSize
            elide: Text.ElideNone
        }
        ToolButton {
            id: remove
            objectName: "removeButton"
            implicitWidth: SettingsMetrics.removeSize
            implicitHeight: SettingsMetrics.removeSize
            padding: 0
            display: AbstractButton.IconOnly
            text: qsTr("Remove")
            icon.name: "user-trash"
            icon.color: remove.hovered ? SettingsMetrics.red : SettingsMetrics.secondaryText
            background: Item {}
            ToolTip.visible: remove.hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("This device can no longer control Vistagon until it is paired again.")
            onClicked: row.page.askToRemove(row.index)
            Behavior on icon.color {
                ColorAnimation {
                    duration: SettingsMetrics.removeFadeMilliseconds
                    easing.type: Easing.OutQuad
                }
            }
        }
    }
}
