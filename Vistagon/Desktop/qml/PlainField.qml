import QtQuick
import QtQuick.Controls

// A text field whose placeholder may come from outside (a phone's or a TV's own name): drawn as plain text.
TextField {
    id: field
    property string plainPlaceholder: ""

    color: SettingsMetrics.text
    placeholderText: ""

    Label {
        objectName: "placeholder"
        x: field.leftPadding
        y: field.topPadding
        width: field.width - field.leftPadding - field.rightPadding
        height: field.height - field.topPadding - field.bottomPadding
        verticalAlignment: Text.AlignVCenter
        visible: field.text.length === 0 && field.preeditText.length === 0
        text: field.plainPlaceholder
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: SettingsMetrics.placeholderText
        font: field.font
    }
}
