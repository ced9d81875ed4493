import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The About window: 360 wide with its side padding, as tall as its content.
Window {
    id: window
    required property QtObject about

    objectName: "about"
    title: qsTr("About Vistagon")
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    color: "transparent"
    width: 360
    height: content.implicitHeight + 8 + 22
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: false

    WindowGradient {
        anchors.fill: parent
    }

    ColumnLayout {
        id: content
        x: 24
        y: 8
        width: window.width - 48
        spacing: 14

        Image {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 112
            Layout.preferredHeight: 112
            source: window.about.iconSource
            fillMode: Image.Stretch
            Accessible.ignored: true
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 4

            Label {
                Layout.alignment: Qt.AlignHCenter
                text: window.about.productName
                textFormat: Text.PlainText
                color: "white"
                font.bold: true
                font.pixelSize: 22
            }
            TextEdit {
                objectName: "versionLine"
                Layout.alignment: Qt.AlignHCenter
                text: window.about.versionLine
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                color: Qt.rgba(1, 1, 1, 0.7)
                font.pixelSize: 13
            }
        }

        Rectangle {
            objectName: "creditsBox"
            Layout.fillWidth: true
            implicitHeight: credits.implicitHeight + 28
            radius: 16
            color: Qt.rgba(1, 1, 1, 0.08)

            ColumnLayout {
                id: credits
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 6

                Label {
                    text: window.about.creditsHeading
                    textFormat: Text.PlainText
                    color: "white"
                    font.bold: true
                }
                Label {
                    objectName: "credits"
                    Layout.fillWidth: true
                    text: window.about.credits
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Qt.rgba(1, 1, 1, 0.78)
                    font.pixelSize: 13
                }
            }
        }

        Button {
            objectName: "noticesButton"
            Layout.alignment: Qt.AlignHCenter
            visible: window.about.hasNotices
            text: qsTr("Third-Party Notices")
            onClicked: window.about.openNotices()
        }

        Label {
            objectName: "copyright"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            visible: window.about.hasCopyright
            text: window.about.copyright
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Qt.rgba(1, 1, 1, 0.55)
            font.pixelSize: 11
        }
    }
}
