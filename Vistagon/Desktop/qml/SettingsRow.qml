import QtQuick
import QtQuick.Controls

// One setting: its title and the explanation under it on the leading side, its control on the trailing side; a
// change that could not be stored shows its sentence under the explanation.
Item {
    id: row
    property var texts: ({ title: "", detail: "", detailIsError: false })
    property string failure: ""
    default property alias control: controlSlot.data

    width: parent ? parent.width : 0
    height: Math.max(textColumn.height, controlSlot.height) + 2 * SettingsMetrics.rowVerticalInset

    Column {
        id: textColumn
        anchors.verticalCenter: parent.verticalCenter
        width: row.width - controlSlot.width - SettingsMetrics.rowSpacing
        spacing: SettingsMetrics.titleDetailSpacing

        Label {
            objectName: "rowTitle"
            width: parent.width
            text: row.texts.title
            textFormat: Text.PlainText
            color: SettingsMetrics.text
            font.pixelSize: SettingsMetrics.calloutSize
            font.weight: Font.Medium
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "rowDetail"
            width: parent.width
            text: row.texts.detail
            textFormat: Text.PlainText
            color: row.texts.detailIsError ? SettingsMetrics.red : SettingsMetrics.secondaryText
            font.pixelSize: SettingsMetrics.captionSize
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "rowFailure"
            width: parent.width
            visible: row.failure.length > 0
            text: row.failure
            textFormat: Text.PlainText
            color: SettingsMetrics.red
            font.pixelSize: SettingsMetrics.captionSize
            wrapMode: Text.Wrap
        }
    }
    Row {
        id: controlSlot
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: SettingsMetrics.controlSpacing
    }
}
