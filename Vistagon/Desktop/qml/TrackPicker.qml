import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// The panel in which the user picks a video's DVD title, audio, subtitles and their delay for one TV, and what the
// choice is remembered for; 380 wide, for a Popup. `picker` is a TrackPickerViewModel: every row shows what it says
// and hands choices back; "Apply" (Return) goes to it and closes nothing.
Pane {
    id: panel

    required property QtObject picker
    property color accent: Qt.rgba(0.29, 0.88, 0.77, 1)

    objectName: "trackPicker"
    focus: true
    width: 380
    padding: 16
    palette.windowText: "white"
    background: SheetBackground {}

    component Caption: Label {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Qt.rgba(1, 1, 1, 0.6)
        font.pixelSize: 11
    }

    component Choice: RowLayout {
        id: row
        property alias title: heading.text
        property alias model: box.model
        property alias currentIndex: box.currentIndex
        property alias boxEnabled: box.enabled
        property alias boxName: box.objectName
        signal activated(int index)

        Layout.fillWidth: true
        Label {
            id: heading
            textFormat: Text.PlainText
            color: "white"
            Layout.preferredWidth: 90
        }
        ComboBox {
            id: box
            Layout.fillWidth: true
            textRole: "text"
            onActivated: index => row.activated(index)
            // A glyph for the arrow: the style's picture stays in Qt's image cache past the application.
            indicator: Label {
                x: box.width - width - 8
                anchors.verticalCenter: parent.verticalCenter
                text: "\u25BE"
                color: box.palette.buttonText
            }
            delegate: MenuItem {
                required property var modelData
                required property int index
                width: ListView.view.width
                text: modelData.divider ? "" : modelData.text
                enabled: !modelData.divider
                height: modelData.divider ? 9 : implicitHeight
                highlighted: box.highlightedIndex === index
                Rectangle {
                    visible: modelData.divider
                    anchors.centerIn: parent
                    width: parent.width - 16
                    height: 1
                    color: Qt.rgba(0, 0, 0, 0.2)
                }
            }
        }
    }

    ColumnLayout {
        width: parent.width
        spacing: 12

        Choice {
            visible: panel.picker.showsTitlePicker
            title: qsTr("Title")
            boxName: "titlePicker"
            model: panel.picker.titleItems
            currentIndex: panel.picker.titleIndex
            onActivated: index => panel.picker.chooseTitle(index)
        }

        Choice {
            visible: panel.picker.showsAudioPicker
            title: qsTr("Audio")
            boxName: "audioPicker"
            boxEnabled: panel.picker.audioEnabled
            model: panel.picker.audioItems
            currentIndex: panel.picker.audioIndex
            onActivated: index => panel.picker.chooseAudio(index)
        }

        Repeater {
            model: panel.picker.notes

            delegate: RowLayout {
                required property string modelData
                Layout.fillWidth: true
                spacing: 6
                IconImage {
                    Layout.alignment: Qt.AlignTop
                    name: "dialog-warning"
                    sourceSize: Qt.size(12, 12)
                    color: Qt.rgba(1, 1, 1, 0.6)
                }
                Caption {
                    text: modelData
                }
            }
        }

        Caption {
            visible: panel.picker.dvdSubtitleNote !== ""
            text: panel.picker.dvdSubtitleNote
        }

        Choice {
            visible: panel.picker.dvdSubtitleNote === ""
            title: qsTr("Subtitles")
            boxName: "subtitlesPicker"
            model: panel.picker.subtitleItems
            currentIndex: panel.picker.subtitleIndex
            onActivated: index => panel.picker.chooseSubtitles(index)
        }

        ColumnLayout {
            visible: panel.picker.showsDelay
            Layout.fillWidth: true
            spacing: 4

            RowLayout {
                Layout.fillWidth: true
                Label {
                    text: qsTr("Subtitle delay")
                    textFormat: Text.PlainText
                    color: "white"
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "delayLabel"
                    text: panel.picker.delayLabel
                    textFormat: Text.PlainText
                    color: "white"
                }
                ToolButton {
                    objectName: "delayEarlier"
                    text: "\u2212"
                    palette.buttonText: "white"
                    Accessible.name: qsTr("Earlier")
                    onClicked: panel.picker.stepDelay(-1)
                }
                ToolButton {
                    objectName: "delayLater"
                    text: "+"
                    palette.buttonText: "white"
                    Accessible.name: qsTr("Later")
                    onClicked: panel.picker.stepDelay(1)
                }
            }
            Caption {
                text: qsTr("Later if they come too early, earlier if too late.")
            }
        }

        Caption {
            visible: panel.picker.imageSubtitleNote !== ""
            text: panel.picker.imageSubtitleNote
        }

        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: Qt.rgba(1, 1, 1, 0.15)
        }

        ColumnLayout {
            visible: panel.picker.showsScope
            Layout.fillWidth: true
            spacing: 2

            Label {
                text: qsTr("Remember for")
                textFormat: Text.PlainText
                color: "white"
            }
            Repeater {
                model: panel.picker.scopeItems

                delegate: RadioButton {
                    required property string modelData
                    required property int index
                    objectName: "scope" + index
                    text: modelData
                    checked: panel.picker.scopeIndex === index
                    onClicked: panel.picker.chooseScope(index)
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true

            Caption {
                text: panel.picker.restartNote
            }
            Button {
                objectName: "applyButton"
                text: qsTr("Apply")
                highlighted: true
                onClicked: panel.picker.apply()
            }
        }
    }

    Keys.onReturnPressed: panel.picker.apply()
    Keys.onEnterPressed: panel.picker.apply()
}
