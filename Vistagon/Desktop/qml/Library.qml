import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The library window: the sidebar, then the scope's title, filter, search, list and buttons; the TV menu in the
// toolbar. Without its view model (a bare window) it shows only its background.
ApplicationWindow {
    id: window
    property QtObject library: null
    readonly property color seaGlass: Qt.rgba(0.29, 0.88, 0.77, 1)
    readonly property color secondary: Qt.rgba(1, 1, 1, 0.6)

    objectName: "library"
    title: qsTr("Library")
    width: 920
    height: 620
    minimumWidth: 760
    minimumHeight: 480 + (header ? header.height : 0)
    visible: false
    background: WindowGradient {}
    // A fixed dark palette: the Basic style draws buttons, the switch and menus from it.
    palette.windowText: "white"
    palette.text: "white"
    palette.button: "#2c4a5c"
    palette.buttonText: "white"
    palette.dark: "#2e9e8a"
    palette.brightText: "white"
    palette.mid: "#3d6275"
    palette.light: "#36566a"
    palette.window: "#172b40"
    palette.base: "#172b40"
    palette.disabled.buttonText: Qt.rgba(1, 1, 1, 0.35)
    palette.disabled.windowText: Qt.rgba(1, 1, 1, 0.35)
    palette.disabled.button: "#22394a"
    palette.disabled.dark: "#22394a"
    palette.disabled.brightText: Qt.rgba(1, 1, 1, 0.35)

    header: ToolBar {
        visible: window.library !== null
        background: Item {}

        RowLayout {
            anchors.fill: parent
            anchors.rightMargin: 8
            Item { Layout.fillWidth: true }
            ToolButton {
                id: televisionButton
                objectName: "televisionMenuButton"
                enabled: window.library ? window.library.televisionMenuEnabled : false
                display: AbstractButton.TextBesideIcon
                icon.name: window.library ? window.library.icon("tv") : ""
                text: window.library ? window.library.televisionTitle : ""
                onClicked: televisionMenu.popup(televisionButton, 0, televisionButton.height)
                ToolTip.visible: hovered
                ToolTip.delay: 700
                ToolTip.text: qsTr("The TV that Play and Add to Queue use")

                Menu {
                    id: televisionMenu
                    objectName: "televisionMenu"
                    Repeater {
                        model: window.library ? window.library.televisions : []
                        delegate: MenuItem {
                            required property var modelData
                            required property int index
                            text: modelData.name
                            icon.name: modelData.checked ? window.library.icon("checkmark") : ""
                            onTriggered: window.library.chooseTelevision(index)
                        }
                    }
                }
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: window.library !== null
        sourceComponent: content
    }

    Component {
        id: content

        RowLayout {
            spacing: 0

            LibrarySidebar {
                library: window.library
                accent: window.seaGlass
                Layout.preferredWidth: 220
                Layout.fillHeight: true
            }

            Rectangle {
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                color: Qt.rgba(1, 1, 1, 0.08)
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 16
                spacing: 12

                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        objectName: "libraryTitle"
                        Layout.fillWidth: true
                        text: window.library.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: "white"
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                    }
                    Label {
                        text: qsTr("Show")
                        textFormat: Text.PlainText
                        color: window.secondary
                    }
                    Row {
                        Repeater {
                            model: [{ "title": qsTr("All"), "value": false },
                                    { "title": qsTr("Unwatched"), "value": true }]
                            delegate: Button {
                                required property var modelData
                                objectName: modelData.value ? "unwatchedSegment" : "allSegment"
                                text: modelData.title
                                highlighted: window.library.unwatchedOnly === modelData.value
                                onClicked: window.library.setUnwatchedOnly(modelData.value)
                            }
                        }
                    }
                }

                TextField {
                    id: search
                    objectName: "librarySearch"
                    Layout.fillWidth: true
                    placeholderText: qsTr("Search")
                    placeholderTextColor: Qt.rgba(1, 1, 1, 0.45)
                    color: "white"
                    text: window.library.search
                    onTextEdited: window.library.setSearch(text)
                    background: Rectangle {
                        radius: 8
                        color: Qt.rgba(1, 1, 1, 0.08)
                        border.width: 1
                        border.color: search.activeFocus ? Qt.rgba(0.29, 0.88, 0.77, 0.65) : Qt.rgba(1, 1, 1, 0.15)
                    }
                }

                LibraryListView {
                    objectName: "libraryList"
                    list: window.library.list
                    showsSearch: false
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }

                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        objectName: "libraryStatus"
                        Layout.fillWidth: true
                        text: window.library.statusText
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: window.secondary
                        font.pixelSize: 11
                    }
                    Button {
                        objectName: "addToQueueButton"
                        text: qsTr("Add to Queue")
                        enabled: window.library.canAddToQueue
                        onClicked: window.library.addToQueue()
                    }
                    Button {
                        objectName: "playButton"
                        text: qsTr("Play")
                        highlighted: true
                        enabled: window.library.canPlay
                        onClicked: window.library.play()
                    }
                }
            }

            Shortcut {
                sequences: ["Return", "Enter"]
                enabled: window.library.canPlay
                onActivated: window.library.play()
            }

            // Open while a sharing change waits; closed any way but its confirm button, the change is dropped.
            Connections {
                target: window.library
                function onChanged() {
                    if (window.library.confirming && !confirmation.visible)
                        confirmation.open()
                    else if (!window.library.confirming && confirmation.visible)
                        confirmation.close()
                }
            }

            Dialog {
                id: confirmation
                objectName: "sharingConfirmation"
                parent: Overlay.overlay
                anchors.centerIn: parent
                width: 380
                modal: true
                title: qsTr("Restart the Vistagon server?")
                closePolicy: Popup.CloseOnEscape
                onClosed: {
                    if (window.library.confirming)
                        window.library.cancelSharing()
                }

                Label {
                    width: parent.width
                    text: qsTr("Something is playing from Vistagon on a TV. Changing library sharing restarts the server, which stops that playback.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                }

                footer: DialogButtonBox {
                    Button {
                        objectName: "cancelSharingButton"
                        text: qsTr("Cancel")
                        DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                    }
                    Button {
                        objectName: "confirmSharingButton"
                        text: window.library.confirmationButton
                        highlighted: true
                        DialogButtonBox.buttonRole: DialogButtonBox.ApplyRole
                        onClicked: window.library.confirmSharing()
                    }
                }
            }

            Loader {
                active: window.library.streamSheet !== null
                sourceComponent: StreamSheet {
                    sheet: window.library.streamSheet
                    transientParent: window
                }
            }
        }
    }
}
