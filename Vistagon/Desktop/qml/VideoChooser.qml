import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The small window in which the person picks the video to play when an intent named none. `chooser` is a
// VideoChooserViewModel: the field hands each text to it, the keys and clicks go to it, the list shows its rows.
Window {
    id: window

    required property QtObject chooser

    objectName: "videoChooser"
    title: qsTr("Play Video on TV")
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    width: 420
    height: 360
    minimumWidth: 300
    minimumHeight: 200
    color: palette.window

    onClosing: window.chooser.cancel()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8

        TextField {
            id: search
            objectName: "videoSearch"
            Layout.fillWidth: true
            focus: true
            placeholderText: qsTr("Search Videos")
            onTextEdited: window.chooser.type(text)
            Keys.onUpPressed: window.chooser.moveSelection(-1)
            Keys.onDownPressed: window.chooser.moveSelection(1)
            Keys.onReturnPressed: window.chooser.choose()
            Keys.onEnterPressed: window.chooser.choose()
            Keys.onEscapePressed: window.chooser.cancel()
        }

        ListView {
            id: list
            objectName: "videoList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: window.chooser.rows
            currentIndex: window.chooser.currentRow
            highlightMoveDuration: 0
            ScrollBar.vertical: ScrollBar {}

            delegate: ItemDelegate {
                id: row
                required property var modelData
                required property int index

                width: ListView.view.width
                highlighted: ListView.isCurrentItem
                focusPolicy: Qt.NoFocus
                onClicked: window.chooser.select(index)
                onDoubleClicked: window.chooser.chooseRow(index)

                contentItem: ColumnLayout {
                    spacing: 1
                    Label {
                        Layout.fillWidth: true
                        text: row.modelData.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: row.highlighted ? row.palette.highlightedText : row.palette.windowText
                    }
                    Label {
                        Layout.fillWidth: true
                        text: row.modelData.detail
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font.pixelSize: 11
                        opacity: 0.7
                        color: row.highlighted ? row.palette.highlightedText : row.palette.windowText
                    }
                }
            }
        }
    }
}
