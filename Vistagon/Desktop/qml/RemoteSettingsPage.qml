import QtQuick
import QtQuick.Controls

// The phone remote page: the switch, pairing, the paired phones and whether phones may send their media.
SettingsPage {
    id: remote
    required property QtObject page
    readonly property var state: remote.page.state

    SettingsRow {
        objectName: "row-remote"
        texts: remote.state.remoteRow
        failure: remote.state.remoteSwitch.failure

        PlainButton {
            objectName: "pairButton"
            visible: remote.state.pairButton
            text: qsTr("Pair a Device…")
            onClicked: remote.page.pair()
        }
        SettingsSwitch {
            objectName: "remoteSwitch"
            model: remote.state.remoteSwitch
            Accessible.name: remote.state.remoteRow.title
            onFlipped: on => remote.page.setEnabled(on)
        }
    }
    Label {
        objectName: "emptyText"
        width: parent ? parent.width : 0
        leftPadding: SettingsMetrics.emptyLeadingInset
        bottomPadding: SettingsMetrics.emptyBottomInset
        visible: remote.state.running && text.length > 0
        text: remote.state.emptyText
        textFormat: Text.PlainText
        color: SettingsMetrics.secondaryText
        font.pixelSize: SettingsMetrics.calloutSize
    }
    // By count: a row stays while the list is read again, and its field keeps what is being typed.
    Repeater {
        model: remote.state.running ? remote.page.deviceCount : 0
        DeviceRow {
            page: remote.page
        }
    }
    SettingsRow {
        objectName: "row-photos"
        visible: remote.state.running
        texts: remote.state.photosRow || ({ title: "", detail: "" })
        failure: remote.state.photosSwitch.failure

        SettingsSwitch {
            objectName: "photosSwitch"
            model: remote.state.photosSwitch
            Accessible.name: remote.state.photosRow ? remote.state.photosRow.title : ""
            onFlipped: on => remote.page.setAcceptsMedia(on)
        }
    }

    Loader {
        active: remote.page.pairing !== null
        sourceComponent: PairingSheet {
            pairing: remote.page.pairing
        }
    }

    Dialog {
        id: removal
        objectName: "removalDialog"
        readonly property var texts: remote.page.removal
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(360, parent ? parent.width - 40 : 360)
        modal: true
        visible: remote.page.removal.title !== undefined
        closePolicy: Popup.CloseOnEscape
        // The title names the phone as it named itself: plain text.
        header: Label {
            objectName: "removalTitle"
            padding: 16
            bottomPadding: 0
            text: removal.texts.title || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.bold: true
            color: SettingsMetrics.text
        }
        onRejected: remote.page.cancelRemoval()
        onClosed: {
            if (remote.page.removal.title !== undefined)
                remote.page.cancelRemoval()
        }

        contentItem: Label {
            text: removal.texts.message || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: SettingsMetrics.secondaryText
        }
        footer: DialogButtonBox {
            PlainButton {
                objectName: "confirmRemoveButton"
                text: removal.texts.removeButton || ""
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: remote.page.confirmRemoval()
            }
            PlainButton {
                id: cancelRemove
                objectName: "cancelRemoveButton"
                text: removal.texts.cancelButton || ""
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                focus: true
            }
        }
        // Return is Cancel.
        onOpened: cancelRemove.forceActiveFocus()
        Shortcut {
            sequences: ["Return", "Enter"]
            enabled: removal.visible
            onActivated: removal.reject()
        }
    }
}
