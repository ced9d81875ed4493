import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// A TV's Up Next queue: "Play Next", its rows (dragged by their payload text onto one another) and "Clear". Six rows
// stand as they are; more scroll within six and a half rows.
ColumnLayout {
    id: panel
    required property QtObject main
    required property int row
    required property var rows
    property real rowHeight: 30

    spacing: 6

    RowLayout {
        Layout.fillWidth: true
        Label {
            text: qsTr("Up Next")
            color: "white"
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        Item { Layout.fillWidth: true }
        PlainButton {
            objectName: "playNextButton"
            text: qsTr("Play Next")
            icon.name: panel.main.iconName("forward.fill")
            onClicked: panel.main.playNextInQueue(panel.row)
        }
        PlainButton {
            objectName: "clearQueueButton"
            text: qsTr("Clear")
            onClicked: panel.main.clearQueue(panel.row)
        }
    }

    ListView {
        id: list
        objectName: "queueRows"
        Layout.fillWidth: true
        Layout.preferredHeight: panel.rows.length > 6 ? (panel.rowHeight + 4) * 6.5 : contentHeight
        interactive: panel.rows.length > 6
        clip: true
        spacing: 4
        model: panel.rows
        delegate: Rectangle {
            id: queueRow
            objectName: "queueRow"
            required property int index
            required property var modelData
            readonly property string payload: panel.main.queuePayload(panel.row, index)
            width: list.width
            height: panel.rowHeight
            radius: 6
            color: rowDrop.containsDrag ? Qt.rgba(0.29, 0.88, 0.77, 0.25) : Qt.rgba(1, 1, 1, 0.06)
            Accessible.name: modelData.label

            // What a drag carries: the row's payload text, shown as the row's words (plain text).
            Rectangle {
                id: proxy
                readonly property string payload: queueRow.payload
                visible: dragHandler.active
                z: 10
                width: proxyText.implicitWidth + 16
                height: queueRow.height
                radius: 6
                color: Qt.rgba(0.29, 0.88, 0.77, 0.35)
                Drag.active: dragHandler.active
                Drag.source: proxy
                Drag.keys: ["vistagon-queue"]
                Drag.hotSpot.x: 8
                Drag.hotSpot.y: height / 2
                Label {
                    id: proxyText
                    anchors.centerIn: parent
                    text: queueRow.modelData.words
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 12
                }
            }

            DragHandler {
                id: dragHandler
                target: proxy
                yAxis.enabled: true
                xAxis.enabled: false
                onActiveChanged: {
                    if (!active) {
                        proxy.Drag.drop()
                        proxy.y = 0
                    }
                }
            }

            DropArea {
                id: rowDrop
                anchors.fill: parent
                keys: ["vistagon-queue"]
                onDropped: (drop) => {
                    const texts = drop.source && drop.source.payload !== undefined ? [drop.source.payload] : [drop.text || ""]
                    if (panel.main.dropOnQueue(panel.row, texts, queueRow.index))
                        drop.acceptProposedAction()
                }
            }

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 4
                spacing: 6
                Label {
                    text: (queueRow.index + 1) + "."
                    color: Qt.rgba(1, 1, 1, 0.5)
                    font.pixelSize: 12
                }
                Label {
                    Layout.fillWidth: true
                    text: queueRow.modelData.title
                    textFormat: Text.PlainText
                    elide: queueRow.modelData.truncatesTail ? Text.ElideRight : Text.ElideMiddle
                    color: "white"
                    font.pixelSize: 12
                    ToolTip.text: queueRow.modelData.help
                    ToolTip.visible: rowHover.hovered
                    ToolTip.delay: 600
                }
                Label {
                    visible: text.length > 0
                    text: queueRow.modelData.code
                    textFormat: Text.PlainText
                    color: Qt.rgba(0.29, 0.88, 0.77, 1)
                    font.pixelSize: 12
                }
                IconButton {
                    icon.name: panel.main.iconName("xmark.circle.fill")
                    icon.width: 14
                    icon.height: 14
                    Accessible.name: queueRow.modelData.removeLabel
                    onClicked: panel.main.removeQueued(panel.row, queueRow.index)
                }
            }
            HoverHandler { id: rowHover }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: rowMenu.popup()
            }
            TapHandler {
                onDoubleTapped: panel.main.playQueuedNow(panel.row, queueRow.index)
            }
            Menu {
                id: rowMenu
                MenuItem {
                    text: qsTr("Play Now")
                    onTriggered: panel.main.playQueuedNow(panel.row, queueRow.index)
                }
                MenuItem {
                    text: qsTr("Move to Top")
                    enabled: queueRow.modelData.canMoveUp
                    onTriggered: panel.main.moveQueuedToTop(panel.row, queueRow.index)
                }
                MenuItem {
                    text: qsTr("Remove")
                    onTriggered: panel.main.removeQueued(panel.row, queueRow.index)
                }
            }
        }
    }
}
