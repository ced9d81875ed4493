import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The sheet in which the user picks something from the library for one TV: 560 by 520, its title and choice, the
// search field, the library list, and the footer's hint, Cancel, Add to Queue and Play. `browser` is a
// LibraryBrowserViewModel; the sheet hides once it is dismissed.
Window {
    id: sheet

    required property QtObject browser
    readonly property color seaGlass: Qt.rgba(0.29, 0.88, 0.77, 1)

    objectName: "libraryBrowser"
    title: sheet.browser.title
    flags: Qt.Dialog
    modality: Qt.WindowModal
    color: "transparent"
    width: 560
    height: 520
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: !sheet.browser.dismissed
    onClosing: sheet.browser.cancel()
    Component.onCompleted: search.focusField()

    SheetBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        RowLayout {
            Layout.fillWidth: true

            Label {
                Layout.fillWidth: true
                text: sheet.browser.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: "white"
                font.pixelSize: 17
                font.weight: Font.DemiBold
            }
            SegmentedChoice {
                objectName: "unwatchedChoice"
                label: qsTr("Show")
                options: [{ "title": qsTr("All"), "value": false }, { "title": qsTr("Unwatched"), "value": true }]
                value: sheet.browser.list.unwatchedOnly
                accent: sheet.seaGlass
                onChosen: chosen => sheet.browser.list.unwatchedOnly = chosen
            }
        }

        LibrarySearchField {
            id: search
            Layout.fillWidth: true
            accent: sheet.seaGlass
            onTextChanged: sheet.browser.list.search = text
            onAccepted: sheet.browser.play()
        }

        LibraryListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            list: sheet.browser.list
            showsSearch: false
            accent: sheet.seaGlass
        }

        RowLayout {
            Layout.fillWidth: true

            Label {
                objectName: "hint"
                Layout.fillWidth: true
                text: sheet.browser.hint
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Qt.rgba(1, 1, 1, 0.6)
                font.pixelSize: 11
            }
            Button {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                onClicked: sheet.browser.cancel()
            }
            Button {
                objectName: "addToQueueButton"
                text: qsTr("Add to Queue")
                enabled: sheet.browser.canAddToQueue
                onClicked: sheet.browser.addToQueue()
            }
            Button {
                objectName: "playButton"
                text: qsTr("Play")
                enabled: sheet.browser.canPlay
                highlighted: true
                onClicked: sheet.browser.play()
            }
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: sheet.browser.play()
    }
    Shortcut {
        sequence: StandardKey.Cancel
        onActivated: sheet.browser.cancel()
    }
}
