import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The tray's panel: what the TV plays, its transport and volume, and the rows; everything from the view model.
Window {
    id: window
    required property QtObject menuBar
    readonly property var panel: window.menuBar.panel
    readonly property color accent: Qt.rgba(0.29, 0.88, 0.77, 1)
    readonly property color secondary: Qt.rgba(1, 1, 1, 0.6)

    objectName: "trayPanel"
    title: "Vistagon"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: "transparent"
    width: 300
    height: background.height
    onVisibleChanged: {
        if (visible && window.panel.hasVolume)
            window.menuBar.volumeRowShown()
    }

    // The time runs on while the panel is open; the view model tells only of a changed text.
    Timer {
        interval: 1000
        repeat: true
        running: window.visible && window.panel.hasItem
        onTriggered: window.menuBar.refresh()
    }

    // Sized by the rows, and the window by it: the panel grows while it is hidden (a row more, a longer title), and a
    // hidden window's size and content item keep their old values until it is shown again, which left the last rows
    // on nothing.
    WindowGradient {
        id: background
        objectName: "background"
        width: 300
        height: content.implicitHeight + 28
    }

    // The buttons' places are made once and only their contents change: a picture made and dropped while the panel
    // is hidden would keep its texture for good.
    readonly property var noButton: ({"action": -1, "text": "", "icon": "", "enabled": false, "highlighted": false,
                                      "repeats": false})
    function button(list, index) {
        return (list && index < list.length) ? list[index] : window.noButton
    }

    // A theme icon in one colour.
    component SymbolImage: Image {
        id: symbol
        property string name
        property int size: 16
        property color tint: "white"
        source: symbol.name === "" ? "" : "image://symbol/" + symbol.name + "/" + String(symbol.tint).substring(1)
        sourceSize.width: symbol.size
        sourceSize.height: symbol.size
        fillMode: Image.Pad
        cache: false
    }

    component PanelIcon: ToolButton {
        id: iconButton
        required property var button
        objectName: "button" + iconButton.button.action
        implicitWidth: 30
        implicitHeight: 26
        padding: 2
        flat: true
        enabled: iconButton.button.enabled
        autoRepeat: iconButton.button.repeats
        property int size: 18
        text: iconButton.button.text
        background: Rectangle {
            radius: 5
            color: iconButton.down ? Qt.rgba(1, 1, 1, 0.22) : (iconButton.hovered ? Qt.rgba(1, 1, 1, 0.1) : "transparent")
        }
        contentItem: SymbolImage {
            name: iconButton.button.icon
            size: iconButton.size
            tint: !iconButton.enabled ? Qt.rgba(1, 1, 1, 0.3)
                                      : (iconButton.button.highlighted ? window.accent : "white")
        }
        ToolTip.visible: hovered
        ToolTip.delay: 800
        ToolTip.text: iconButton.button.text
        Accessible.name: iconButton.button.text
        onClicked: window.menuBar.press(iconButton.button.action)
    }

    ColumnLayout {
        id: content
        x: 14
        y: 14
        width: 300 - 28
        spacing: 12

        RowLayout {
            visible: !window.panel.hasItem
            spacing: 8
            SymbolImage {
                name: window.panel.nothingPlayingIcon
                tint: window.secondary
            }
            Label {
                objectName: "nothingPlaying"
                text: window.panel.nothingPlaying
                textFormat: Text.PlainText
                color: window.secondary
            }
        }

        ColumnLayout {
            visible: window.panel.hasItem
            spacing: 10
            Layout.fillWidth: true

            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    objectName: "title"
                    text: window.panel.title || ""
                    textFormat: Text.PlainText
                    color: "white"
                    font.bold: true
                    font.pixelSize: 14
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                RowLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    Label {
                        objectName: "televisionName"
                        text: window.panel.televisionName || ""
                        textFormat: Text.PlainText
                        color: window.secondary
                        font.pixelSize: 11
                        elide: Text.ElideRight
                        Layout.maximumWidth: 180
                    }
                    SymbolImage {
                        visible: (window.panel.sleepTimer || "") !== ""
                        name: window.panel.sleepTimerIcon
                        size: 12
                        tint: window.accent
                    }
                    Label {
                        objectName: "sleepTimer"
                        visible: (window.panel.sleepTimer || "") !== ""
                        text: window.panel.sleepTimer || ""
                        textFormat: Text.PlainText
                        color: window.accent
                        font.pixelSize: 11
                    }
                }
            }

            ColumnLayout {
                visible: window.panel.hasProgress === true
                spacing: 3
                Layout.fillWidth: true
                ProgressBar {
                    objectName: "progress"
                    from: 0
                    to: window.panel.duration || 1
                    value: window.panel.position || 0
                    Layout.fillWidth: true
                    background: Rectangle {
                        implicitHeight: 4
                        radius: 2
                        color: Qt.rgba(1, 1, 1, 0.15)
                    }
                    contentItem: Item {
                        implicitHeight: 4
                        Rectangle {
                            width: parent.width * (window.panel.duration ? window.panel.position / window.panel.duration : 0)
                            height: parent.height
                            radius: 2
                            color: window.accent
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        objectName: "elapsed"
                        text: window.panel.elapsed || ""
                        textFormat: Text.PlainText
                        color: window.secondary
                        font.pixelSize: 10
                    }
                    Item { Layout.fillWidth: true }
                    Label {
                        objectName: "remaining"
                        text: window.panel.remaining || ""
                        textFormat: Text.PlainText
                        color: window.secondary
                        font.pixelSize: 10
                    }
                }
            }

            RowLayout {
                spacing: 4
                Layout.fillWidth: true
                Repeater {
                    model: 6
                    delegate: RowLayout {
                        id: transportButton
                        required property int index
                        readonly property var modelData: window.button(window.panel.transport, transportButton.index)
                        spacing: 4
                        Layout.fillWidth: transportButton.index === 5
                        // Flexible space between "Next video" and "Stop".
                        Item {
                            visible: transportButton.index === 5
                            Layout.fillWidth: true
                        }
                        PanelIcon {
                            button: transportButton.modelData
                            // Play/pause stands out.
                            size: transportButton.modelData.action === 2 ? 24 : 18
                        }
                    }
                }
            }

            RowLayout {
                objectName: "volumeRow"
                visible: window.panel.hasVolume === true
                spacing: 4
                Layout.fillWidth: true
                onVisibleChanged: {
                    if (visible && window.visible)
                        window.menuBar.volumeRowShown()
                }
                Label {
                    text: window.panel.volumeLabel || ""
                    textFormat: Text.PlainText
                    color: window.secondary
                    font.pixelSize: 11
                }
                Label {
                    objectName: "volumeLevel"
                    visible: text !== ""
                    text: window.panel.volumeLevel || ""
                    textFormat: Text.PlainText
                    color: window.secondary
                    font.pixelSize: 11
                }
                Item { Layout.fillWidth: true }
                Repeater {
                    model: 3
                    delegate: PanelIcon {
                        id: volumeButton
                        required property int index
                        button: window.button(window.panel.volume, volumeButton.index)
                    }
                }
            }
        }

        Rectangle {
            height: 1
            color: Qt.rgba(1, 1, 1, 0.15)
            Layout.fillWidth: true
        }

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Layout.leftMargin: -8
            Layout.rightMargin: -8
            Repeater {
                model: 4
                delegate: ItemDelegate {
                    id: row
                    required property int index
                    readonly property var modelData: window.button(window.panel.rows, row.index)
                    visible: row.modelData.action >= 0
                    objectName: "button" + row.modelData.action
                    Layout.fillWidth: true
                    leftPadding: 8
                    rightPadding: 8
                    topPadding: 5
                    bottomPadding: 5
                    text: row.modelData.text
                    onClicked: window.menuBar.press(row.modelData.action)
                    background: Rectangle {
                        radius: 6
                        color: row.hovered ? Qt.rgba(0.2, 0.45, 0.9, row.pressed ? 0.75 : 1) : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 8
                        SymbolImage {
                            name: row.modelData.icon
                            tint: row.hovered ? "white" : Qt.rgba(1, 1, 1, 0.85)
                            Layout.preferredWidth: 20
                        }
                        Label {
                            text: row.modelData.text
                            textFormat: Text.PlainText
                            color: "white"
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }
    }
}
