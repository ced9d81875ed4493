import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// The library window's sidebar: scopes with counts, folders and streams, the orange line, sharing and rescanning.
Item {
    id: sidebar
    required property QtObject library
    required property color accent
    readonly property color secondary: Qt.rgba(1, 1, 1, 0.6)

    objectName: "librarySidebar"
    implicitWidth: 220

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth

            Column {
                x: 10
                y: 10
                width: sidebar.width - 20
                spacing: 2

                Repeater {
                    model: sidebar.library.rows

                    delegate: Item {
                        id: row
                        required property var modelData
                        required property int index
                        readonly property bool header: modelData.kind === "header"
                        readonly property bool scope: modelData.kind === "scope"

                        objectName: "sidebarRow" + index
                        width: parent.width
                        height: header ? headerLabel.implicitHeight + 16 : (scope ? 30 : 28)
                        opacity: modelData.enabled ? 1 : 0.4

                        Label {
                            id: headerLabel
                            visible: row.header
                            x: 8
                            y: 14
                            text: row.modelData.title
                            textFormat: Text.PlainText
                            color: sidebar.secondary
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                        }

                        Rectangle {
                            visible: !row.header
                            anchors.fill: parent
                            radius: 7
                            color: row.modelData.selected ? Qt.rgba(sidebar.accent.r, sidebar.accent.g,
                                                                    sidebar.accent.b, 0.32) : "transparent"

                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 8
                                anchors.rightMargin: 8
                                spacing: 8

                                IconImage {
                                    Layout.preferredWidth: 18
                                    Layout.preferredHeight: 16
                                    fillMode: Image.PreserveAspectFit
                                    name: row.modelData.icon
                                    sourceSize: Qt.size(16, 16)
                                    color: !row.scope ? sidebar.secondary
                                                      : (row.modelData.selected ? "white" : sidebar.accent)
                                }
                                Label {
                                    objectName: "rowTitle"
                                    Layout.fillWidth: true
                                    text: row.modelData.title
                                    textFormat: Text.PlainText
                                    elide: Text.ElideMiddle
                                    color: row.scope ? "white" : sidebar.secondary
                                    font.pixelSize: row.scope ? 13 : 12
                                }
                                Label {
                                    objectName: "rowCount"
                                    Layout.leftMargin: 4
                                    visible: row.scope && row.modelData.count > 0
                                    text: Number(row.modelData.count).toLocaleString(Qt.locale(), 'f', 0)
                                    textFormat: Text.PlainText
                                    color: sidebar.secondary
                                    font.pixelSize: 11
                                }
                            }
                        }

                        MouseArea {
                            visible: !row.header
                            anchors.fill: parent
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            hoverEnabled: row.modelData.folder
                            onClicked: (mouse) => {
                                if (mouse.button === Qt.RightButton) {
                                    if (row.modelData.folder) {
                                        folderMenu.row = row.index
                                        folderMenu.popup()
                                    }
                                    return
                                }
                                sidebar.library.activateRow(row.index)
                            }
                            ToolTip.visible: row.modelData.folder && containsMouse
                            ToolTip.delay: 700
                            ToolTip.text: row.modelData.tooltip
                        }

                    }
                }
            }
        }

        // One menu for every folder row, told which row it is for.
        Menu {
            id: folderMenu
            property int row: -1
            MenuItem {
                objectName: "revealFolderItem"
                text: qsTr("Show in Folder")
                onTriggered: sidebar.library.revealFolder(folderMenu.row)
            }
            MenuSeparator {}
            MenuItem {
                objectName: "removeFolderItem"
                text: qsTr("Remove from Library")
                onTriggered: sidebar.library.removeFolder(folderMenu.row)
            }
        }

        Label {
            objectName: "skippedFolders"
            visible: sidebar.library.skippedFolders !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.bottomMargin: 6
            text: sidebar.library.skippedFolders
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "orange"
            font.pixelSize: 11
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.bottomMargin: 12
            spacing: 6

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Qt.rgba(1, 1, 1, 0.08)
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        text: qsTr("Share with TVs")
                        textFormat: Text.PlainText
                        color: "white"
                        font.pixelSize: 12
                    }
                    Label {
                        objectName: "sharingCaption"
                        Layout.fillWidth: true
                        text: sidebar.library.sharingCaption
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: sidebar.secondary
                        font.pixelSize: 11
                    }
                }
                Switch {
                    id: sharingSwitch
                    objectName: "sharingSwitch"
                    scale: 0.8
                    checked: sidebar.library.sharing
                    enabled: sidebar.library.sharingEnabled
                    opacity: enabled ? 1 : 0.4
                    // The switch shows the server's real state: a request changes nothing by itself.
                    onToggled: {
                        sidebar.library.setSharing(checked)
                        checked = Qt.binding(() => sidebar.library.sharing)
                    }
                    ToolTip.visible: hovered
                    ToolTip.delay: 700
                    ToolTip.text: qsTr("TVs list Vistagon as a media source, so you can browse these folders with the remote.")
                }
            }

            Button {
                objectName: "rescanButton"
                flat: true
                enabled: sidebar.library.canRescan
                icon.name: sidebar.library.icon("arrow.clockwise")
                icon.width: 14
                icon.height: 14
                text: qsTr("Rescan Folders")
                font.pixelSize: 11
                palette.buttonText: sidebar.secondary
                opacity: enabled ? 1 : 0.4
                onClicked: sidebar.library.rescan()
                ToolTip.visible: hovered
                ToolTip.delay: 700
                ToolTip.text: qsTr("Rescan the folders for new or removed videos")
            }
        }
    }
}
