import QtQuick
import QtQuick.Controls

// The General page: this computer's address, the tray icon, the next episode, closed-lid play and updates.
SettingsPage {
    id: general
    required property QtObject page
    property bool shown: true
    readonly property var state: general.page.state

    onShownChanged: shown ? general.page.shown() : general.page.hidden()
    Component.onCompleted: {
        if (shown)
            general.page.shown()
    }
    Component.onDestruction: general.page.hidden()

    // By count: the rows stay while the page's state changes, and a field being typed in keeps the keyboard.
    Repeater {
        model: general.state.rows.length
        Column {
            id: entry
            required property int index
            readonly property string modelData: general.state.rows[index]
            width: parent ? parent.width : 0

            SettingsDivider {
                objectName: "divider"
                visible: entry.index > 0
            }
            SettingsRow {
                objectName: "row-" + entry.modelData
                texts: general.state[entry.modelData]
                failure: {
                    switch (entry.modelData) {
                    case "address": return general.state.addressField.failure
                    case "menuBarIcon": return general.state.menuBarIconSwitch.failure
                    case "playNextEpisode": return general.state.playNextEpisodeSwitch.failure
                    case "closedLid": return general.state.closedLidControl.toggle.failure
                    default: return general.state.updatesControl.toggle.failure
                    }
                }

                Loader {
                    sourceComponent: {
                        switch (entry.modelData) {
                        case "address": return addressField
                        case "menuBarIcon": return menuBarSwitch
                        case "playNextEpisode": return nextEpisodeSwitch
                        case "closedLid": return closedLidControl
                        default: return updatesControl
                        }
                    }
                }
            }
        }
    }

    Component {
        id: addressField
        // The hover is taken around the field: a disabled field takes none, and its tooltip says why it is disabled.
        Item {
            implicitWidth: field.implicitWidth
            implicitHeight: field.implicitHeight
            ToolTip.visible: field.model.tooltip.length > 0 && hover.hovered
            ToolTip.text: field.model.tooltip

            HoverHandler {
                id: hover
            }
            PlainField {
                id: field
                objectName: "addressField"
                readonly property var model: general.state.addressField
                implicitWidth: SettingsMetrics.addressWidth
                text: field.model.text
                plainPlaceholder: field.model.prompt
                enabled: field.model.enabled
                font.family: "monospace"
                font.pixelSize: SettingsMetrics.calloutSize
                leftPadding: SettingsMetrics.fieldSideInset
                rightPadding: SettingsMetrics.fieldSideInset
                topPadding: SettingsMetrics.fieldVerticalInset
                bottomPadding: SettingsMetrics.fieldVerticalInset
                Accessible.name: qsTr("Computer IPv4 address")
                onTextEdited: general.page.editAddress(field.text)
                onAccepted: general.page.submitAddress()
                background: Rectangle {
                    radius: SettingsMetrics.fieldRadius
                    color: SettingsMetrics.fieldFill
                    border.width: 1
                    border.color: field.activeFocus ? SettingsMetrics.focusedBorder : SettingsMetrics.fieldBorder
                }
            }
        }
    }
    Component {
        id: menuBarSwitch
        SettingsSwitch {
            objectName: "menuBarIconSwitch"
            model: general.state.menuBarIconSwitch
            Accessible.name: general.state.menuBarIcon.title
            onFlipped: on => general.page.setMenuBarIcon(on)
        }
    }
    Component {
        id: nextEpisodeSwitch
        SettingsSwitch {
            objectName: "playNextEpisodeSwitch"
            model: general.state.playNextEpisodeSwitch
            Accessible.name: general.state.playNextEpisode.title
            onFlipped: on => general.page.setPlayNextEpisode(on)
        }
    }
    Component {
        id: closedLidControl
        Row {
            spacing: SettingsMetrics.controlSpacing
            PlainButton {
                objectName: "approvalButton"
                visible: general.state.closedLidControl.approvalButton
                text: general.state.closedLidControl.approvalButtonTitle
                onClicked: general.page.showApproval()
            }
            SettingsSwitch {
                objectName: "closedLidSwitch"
                model: general.state.closedLidControl.toggle
                Accessible.name: general.state.closedLid.title
                onFlipped: on => general.page.setClosedLidPlayback(on)
            }
        }
    }
    Component {
        id: updatesControl
        Row {
            spacing: SettingsMetrics.controlSpacing
            PlainButton {
                objectName: "checkNowButton"
                text: qsTr("Check Now")
                enabled: general.state.updatesControl.checkNowEnabled
                onClicked: general.page.checkNow()
            }
            SettingsSwitch {
                objectName: "automaticUpdatesSwitch"
                model: general.state.updatesControl.toggle
                Accessible.name: general.state.automaticUpdates.title
                onFlipped: on => general.page.setAutomaticUpdates(on)
            }
        }
    }
}
