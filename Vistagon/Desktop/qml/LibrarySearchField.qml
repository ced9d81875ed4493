import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// The library's search box: a magnifying glass, the field, a clear button while there is text, and a border in the
// accent colour while the field has the focus. `text` is the query; `accepted` is Return in the field.
Rectangle {
    id: searchField

    property alias text: field.text
    property color accent: Qt.rgba(0.29, 0.88, 0.77, 1)
    readonly property bool focused: field.activeFocus

    signal accepted

    function focusField() {
        field.forceActiveFocus();
    }

    implicitHeight: content.implicitHeight + 14
    radius: 8
    color: Qt.rgba(1, 1, 1, 0.08)
    border.width: 1
    border.color: field.activeFocus ? Qt.rgba(searchField.accent.r, searchField.accent.g, searchField.accent.b, 0.65)
                                    : Qt.rgba(1, 1, 1, 0.15)

    RowLayout {
        id: content
        x: 10
        width: parent.width - 20
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        IconImage {
            name: "edit-find"
            sourceSize: Qt.size(14, 14)
            color: Qt.rgba(1, 1, 1, 0.6)
        }

        TextField {
            id: field
            objectName: "searchField"
            Layout.fillWidth: true
            placeholderText: qsTr("Search the library")
            placeholderTextColor: Qt.rgba(1, 1, 1, 0.45)
            color: "white"
            padding: 0
            background: null
            onAccepted: searchField.accepted()
        }

        ToolButton {
            objectName: "clearSearch"
            visible: field.text.length > 0
            // A glyph rather than a theme icon: the button must never be invisible.
            text: "\u2715"
            palette.buttonText: Qt.rgba(1, 1, 1, 0.6)
            padding: 0
            flat: true
            Accessible.name: qsTr("Clear search")
            onClicked: field.text = ""
        }
    }
}
