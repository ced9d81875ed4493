import QtQuick
import QtQuick.Controls

// A row of capsule segments of which one is chosen: `options` is a list of { title, value }; the segment whose value
// equals `value` is drawn chosen (none when no value is equal). A press emits `chosen` with the segment's value, also
// for the chosen one; the owner keeps `value` and writes it back. `label` is only read by assistive technology.
Item {
    id: choice

    property string label
    property var options: []
    property var value
    property color accent: Qt.rgba(0.29, 0.88, 0.77, 1)

    signal chosen(var value)

    implicitWidth: segments.implicitWidth + 4
    implicitHeight: segments.implicitHeight + 4
    Accessible.role: Accessible.PageTabList
    Accessible.name: choice.label

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(1, 1, 1, 0.08)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.12)
    }

    Row {
        id: segments
        x: 2
        y: 2
        spacing: 2

        Repeater {
            model: choice.options

            delegate: Rectangle {
                id: segment

                required property var modelData
                required property int index
                readonly property bool isChosen: segment.modelData.value === choice.value

                objectName: "segment" + segment.index
                width: Math.max(64, title.implicitWidth + 28)
                height: title.implicitHeight + 8
                radius: height / 2
                color: segment.isChosen ? Qt.rgba(choice.accent.r, choice.accent.g, choice.accent.b, 0.28)
                                        : "transparent"
                border.width: segment.isChosen ? 1 : 0
                border.color: Qt.rgba(choice.accent.r, choice.accent.g, choice.accent.b, 0.55)
                Accessible.role: Accessible.PageTab
                Accessible.name: segment.modelData.title
                Accessible.selected: segment.isChosen

                Behavior on color {
                    ColorAnimation {
                        duration: 200
                        easing.type: Easing.OutBack
                    }
                }

                Label {
                    id: title
                    anchors.centerIn: parent
                    text: segment.modelData.title
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: segment.isChosen ? Font.DemiBold : Font.Normal
                    color: segment.isChosen ? "white" : Qt.rgba(1, 1, 1, 0.6)
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: choice.chosen(segment.modelData.value)
                }
            }
        }
    }
}
