import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// The library list over a LibraryListModel (`list`): section headers, rows with their progress, the empty state,
// clicks (Ctrl toggles, Shift extends, a double click plays), the arrow and Delete keys, each row's context menu and
// the stream edit sheet. With `showsSearch`, the search field and the All/Unwatched choice stand above the list.
// Everything it does goes to `list`; it plays and queues nothing itself.
FocusScope {
    id: view

    required property QtObject list
    property bool showsSearch: true
    property color accent: Qt.rgba(0.29, 0.88, 0.77, 1)

    function focusSearch() {
        search.focusField();
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        RowLayout {
            visible: view.showsSearch
            Layout.fillWidth: true
            spacing: 12

            LibrarySearchField {
                id: search
                Layout.fillWidth: true
                accent: view.accent
                onTextChanged: view.list.search = text
            }

            SegmentedChoice {
                objectName: "unwatchedChoice"
                label: qsTr("Show")
                options: [{ "title": qsTr("All"), "value": false }, { "title": qsTr("Unwatched"), "value": true }]
                value: view.list.unwatchedOnly
                accent: view.accent
                onChosen: chosen => view.list.unwatchedOnly = chosen
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 12
            color: Qt.rgba(1, 1, 1, 0.06)
            clip: true

            ColumnLayout {
                objectName: "emptyState"
                visible: view.list.empty
                anchors.centerIn: parent
                width: parent.width - 40
                spacing: 8

                IconImage {
                    Layout.alignment: Qt.AlignHCenter
                    name: view.list.emptyIcon
                    sourceSize: Qt.size(40, 40)
                    color: Qt.rgba(1, 1, 1, 0.5)
                }
                Label {
                    objectName: "emptyTitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: view.list.emptyTitle
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: view.list.emptyDescription
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.6)
                }
            }

            ListView {
                id: rows
                objectName: "libraryRows"
                anchors.fill: parent
                visible: !view.list.empty
                focus: true
                topMargin: 6
                bottomMargin: 6
                model: view.list
                keyNavigationEnabled: false
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    policy: ScrollBar.AlwaysOn
                }

                Keys.onUpPressed: event => event.accepted = view.list.move(-1)
                Keys.onDownPressed: event => event.accepted = view.list.move(1)
                Keys.onDeletePressed: view.list.deleteSelected()

                delegate: Item {
                    id: entry

                    required property int index
                    required property bool header
                    required property string name
                    required property string folder
                    required property string episode
                    required property bool selected
                    required property bool watched
                    required property string status
                    required property real bar
                    required property bool separator
                    required property string tooltip
                    readonly property color tint: entry.selected ? "white" : view.accent

                    width: ListView.view.width
                    height: entry.header ? headerTitle.implicitHeight + 18 : content.implicitHeight + 14

                    Label {
                        id: headerTitle
                        visible: entry.header
                        x: 14
                        y: 14
                        width: parent.width - 28
                        text: entry.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Qt.rgba(1, 1, 1, 0.6)
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        Accessible.role: Accessible.Heading
                    }

                    Rectangle {
                        visible: !entry.header
                        x: 4
                        width: parent.width - 8
                        height: parent.height
                        radius: 8
                        color: entry.selected ? Qt.rgba(view.accent.r, view.accent.g, view.accent.b, 0.32)
                                              : "transparent"
                        Accessible.role: Accessible.ListItem
                        Accessible.name: entry.name
                        Accessible.selected: entry.selected

                        RowLayout {
                            id: content
                            x: 10
                            width: parent.width - 20
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 8

                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2

                                Label {
                                    Layout.fillWidth: true
                                    text: entry.name
                                    textFormat: Text.PlainText
                                    elide: Text.ElideMiddle
                                    maximumLineCount: 1
                                    color: "white"
                                }
                                Label {
                                    Layout.fillWidth: true
                                    visible: entry.folder !== ""
                                    text: entry.folder
                                    textFormat: Text.PlainText
                                    elide: Text.ElideMiddle
                                    maximumLineCount: 1
                                    color: Qt.rgba(1, 1, 1, 0.6)
                                    font.pixelSize: 11
                                }
                                ProgressBar {
                                    visible: entry.bar >= 0
                                    Layout.fillWidth: true
                                    Layout.maximumWidth: 160
                                    implicitHeight: 4
                                    value: Math.max(0, entry.bar)
                                    background: Rectangle {
                                        radius: 2
                                        color: Qt.rgba(1, 1, 1, 0.15)
                                    }
                                    contentItem: Item {
                                        Rectangle {
                                            width: parent.width * Math.max(0, entry.bar)
                                            height: parent.height
                                            radius: 2
                                            color: entry.tint
                                        }
                                    }
                                }
                            }

                            // A glyph in the row's tint: Qt 6.4's tinted theme icons are never freed.
                            Label {
                                visible: entry.watched
                                text: "\u2714"
                                color: entry.tint
                                Accessible.name: qsTr("Watched")
                                ToolTip.visible: watchedHover.hovered
                                ToolTip.text: qsTr("Watched")

                                HoverHandler {
                                    id: watchedHover
                                }
                            }
                            Label {
                                visible: entry.status !== ""
                                text: entry.status
                                textFormat: Text.PlainText
                                color: Qt.rgba(1, 1, 1, 0.6)
                                font.pixelSize: 11
                            }
                            Label {
                                visible: entry.episode !== ""
                                text: entry.episode
                                textFormat: Text.PlainText
                                color: entry.tint
                                font.pixelSize: 11
                                font.weight: Font.DemiBold
                            }
                        }

                        Rectangle {
                            visible: entry.separator
                            x: 10
                            width: parent.width - 20
                            height: 1
                            anchors.bottom: parent.bottom
                            color: Qt.rgba(1, 1, 1, 0.08)
                        }

                        MouseArea {
                            id: pointer
                            anchors.fill: parent
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            hoverEnabled: true
                            ToolTip.visible: pointer.containsMouse && entry.tooltip !== ""
                            ToolTip.delay: 1000
                            ToolTip.text: entry.tooltip

                            function press(mouse, count) {
                                rows.forceActiveFocus();
                                view.list.click(entry.index, count, (mouse.modifiers & Qt.ControlModifier) !== 0,
                                                (mouse.modifiers & Qt.ShiftModifier) !== 0);
                            }

                            onClicked: mouse => {
                                if (mouse.button === Qt.RightButton)
                                    view.openMenu(entry.index, pointer.mapToItem(view, mouse.x, mouse.y));
                                else
                                    press(mouse, 1);
                            }
                            onDoubleClicked: mouse => {
                                if (mouse.button === Qt.LeftButton)
                                    press(mouse, 2);
                            }
                        }
                    }
                }
            }
        }
    }

    Connections {
        target: view.list

        function onAnchorChanged() {
            if (view.list.anchorRow >= 0)
                rows.positionViewAtIndex(view.list.anchorRow, ListView.Contain);
        }
    }

    // The row's context menu at the pointer: plain rows in a Popup, its entries from the list.
    function openMenu(row, point) {
        contextMenu.items = view.list.openMenu(row);
        contextMenu.x = Math.min(point.x, view.width - contextMenu.width);
        contextMenu.y = Math.min(point.y, view.height - contextMenu.implicitHeight);
        contextMenu.open();
    }

    Popup {
        id: contextMenu

        property var items: []
        readonly property int count: contextMenu.items.length

        objectName: "libraryMenu"
        focus: true
        width: 220
        padding: 4
        background: Rectangle {
            radius: 6
            color: Qt.rgba(0.12, 0.14, 0.18, 0.98)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.15)
        }

        contentItem: Column {
            Repeater {
                model: contextMenu.items

                delegate: Item {
                    id: menuEntry

                    required property var modelData
                    required property int index
                    readonly property bool divider: menuEntry.modelData.command < 0

                    objectName: "libraryMenuEntry" + menuEntry.index
                    width: contextMenu.availableWidth
                    height: menuEntry.divider ? 9 : entryTitle.implicitHeight + 10

                    Rectangle {
                        visible: menuEntry.divider
                        anchors.centerIn: parent
                        width: parent.width - 8
                        height: 1
                        color: Qt.rgba(1, 1, 1, 0.15)
                    }
                    Rectangle {
                        visible: !menuEntry.divider && menuEntry.modelData.enabled && entryHover.hovered
                        anchors.fill: parent
                        radius: 4
                        color: Qt.rgba(view.accent.r, view.accent.g, view.accent.b, 0.32)
                    }
                    Label {
                        id: entryTitle
                        visible: !menuEntry.divider
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: menuEntry.modelData.title
                        textFormat: Text.PlainText
                        color: menuEntry.modelData.enabled ? "white" : Qt.rgba(1, 1, 1, 0.35)
                    }
                    HoverHandler {
                        id: entryHover
                    }
                    TapHandler {
                        enabled: !menuEntry.divider && menuEntry.modelData.enabled
                        onTapped: {
                            contextMenu.close();
                            view.list.perform(menuEntry.modelData.command);
                        }
                    }
                }
            }
        }
    }

    Loader {
        active: view.list.editSheet !== null

        sourceComponent: StreamSheet {
            sheet: view.list.editSheet
            transientParent: view.Window.window
        }
    }
}
