import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Vistagon.Desktop.Frames

// One TV's tile: its row of the main window's list laid out; every decision comes with the row's values, every
// action goes back to the view model with the row's position.
Rectangle {
    id: tile
    required property QtObject main
    required property int row
    required property var values

    objectName: "tile"
    implicitHeight: column.implicitHeight + 24
    radius: 16
    color: drop.containsDrag ? Qt.rgba(0.29, 0.88, 0.77, 0.16) : Qt.rgba(1, 1, 1, 0.08)
    border.width: drop.containsDrag ? 2 : 1
    border.color: drop.containsDrag ? Qt.rgba(0.29, 0.88, 0.77, 0.9) : Qt.rgba(1, 1, 1, 0.10)

    HoverHandler {
        onHoveredChanged: if (hovered) tile.main.enterTile(tile.row)
    }

    // Files from the file manager: the raw "text/uri-list" goes back as bytes, decoded in C++.
    DropArea {
        id: drop
        objectName: "fileDrop"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => { drag.accepted = tile.main.acceptsDrop(tile.row) }
        onDropped: (event) => {
            const taken = tile.main.dropFiles(tile.row, event.getDataAsArrayBuffer("text/uri-list"))
            if (taken)
                event.acceptProposedAction()
            else
                event.accepted = false
        }
    }

    ColumnLayout {
        id: column
        x: 12
        y: 12
        width: tile.width - 24
        spacing: 10

        // Header: the name, the status badge and the hint; a click chooses a file while nothing plays.
        RowLayout {
            id: header
            objectName: "tileHeader"
            Layout.fillWidth: true
            spacing: 8
            enabled: tile.values.headerEnabled

            // The preview frame: a still of what plays, the film symbol until one is made.
            Rectangle {
                objectName: "previewFrame"
                visible: tile.values.previewSecond !== undefined
                Layout.preferredWidth: 85
                Layout.preferredHeight: 48
                radius: 8
                color: Qt.rgba(1, 1, 1, 0.08)
                Accessible.ignored: true
                IconImage {
                    objectName: "previewPlaceholder"
                    visible: !frame.hasImage
                    anchors.centerIn: parent
                    name: tile.main.iconName("film")
                    sourceSize.width: 20
                    sourceSize.height: 20
                    color: Qt.rgba(1, 1, 1, 0.5)
                }
                VideoFrameImage {
                    id: frame
                    objectName: "previewImage"
                    anchors.fill: parent
                    source: tile.values.preview
                    seconds: tile.values.previewSecond || 0
                    frameWidth: 240
                    debounce: 0
                    radius: 8
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                RowLayout {
                    id: nameRow
                    Layout.fillWidth: true
                    spacing: 4
                    Label {
                        objectName: "tileName"
                        Layout.fillWidth: true
                        text: tile.values.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: "white"
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                    }
                    IconButton {
                        id: gear
                        objectName: "settingsGear"
                        icon.name: tile.main.iconName("gearshape.fill")
                        icon.color: Qt.rgba(0.29, 0.88, 0.77, 1)
                        icon.width: 12
                        icon.height: 12
                        implicitWidth: 18
                        implicitHeight: 18
                        padding: 0
                        Accessible.name: qsTr("TV Settings")
                        ToolTip.text: qsTr("TV Settings")
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        onClicked: tile.main.openTelevisionSettings(tile.row)
                    }
                }
                Label {
                    objectName: "tileTitle"
                    visible: text.length > 0
                    Layout.fillWidth: true
                    text: tile.values.title
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    color: Qt.rgba(1, 1, 1, 0.75)
                }
                Label {
                    objectName: "tileHint"
                    visible: text.length > 0
                    Layout.fillWidth: true
                    text: tile.values.hint
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Qt.rgba(1, 1, 1, 0.55)
                    font.pixelSize: 12
                }
            }

            Rectangle {
                objectName: "statusBadge"
                Layout.alignment: Qt.AlignTop
                implicitWidth: badgeRow.implicitWidth + 16
                implicitHeight: badgeRow.implicitHeight + 6
                radius: height / 2
                color: tile.values.playing ? Qt.rgba(0.2, 0.78, 0.35, 0.28) : Qt.rgba(1, 1, 1, 0.10)
                Row {
                    id: badgeRow
                    anchors.centerIn: parent
                    spacing: 4
                    IconImage {
                        name: tile.values.badgeIcon
                        sourceSize.width: 12
                        sourceSize.height: 12
                        color: tile.values.playing ? Qt.rgba(0.45, 0.95, 0.55, 1) : "white"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Label {
                        text: tile.values.statusText
                        textFormat: Text.PlainText
                        color: tile.values.playing ? Qt.rgba(0.45, 0.95, 0.55, 1) : "white"
                        font.pixelSize: 11
                    }
                }
            }

            TapHandler {
                acceptedButtons: Qt.LeftButton
                onTapped: if (tile.values.headerChoosesFile) tile.main.chooseFile(tile.row)
            }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: contextMenu.popup()
            }
        }

        // The position slider, with the time under the pointer in a bubble above it.
        RowLayout {
            objectName: "sliderRow"
            visible: tile.values.showsSlider === true
            Layout.fillWidth: true
            spacing: 8
            Label {
                text: tile.values.positionText || ""
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.7)
                font.pixelSize: 11
                font.family: "monospace"
            }
            Slider {
                id: slider
                objectName: "positionSlider"
                // As the tile's buttons: the arrows the window passes on never move it after a click.
                focusPolicy: Qt.TabFocus
                Layout.fillWidth: true
                from: 0
                to: Math.max(1, tile.values.duration || 0)
                value: tile.values.position || 0
                enabled: tile.values.sliderEnabled === true
                onMoved: tile.main.scrub(tile.row, value)
                onPressedChanged: if (!pressed) tile.main.releaseSlider(tile.row)
                Accessible.onIncreaseAction: tile.main.skip(tile.row, 30)
                Accessible.onDecreaseAction: tile.main.skip(tile.row, -30)
                HoverHandler {
                    id: sliderHover
                    onPointChanged: bubble.place(point.position.x)
                    onHoveredChanged: if (!hovered) { bubble.shown = false; tile.main.endHover(tile.row) }
                }
                // The time under the pointer and, for a file of this computer, a frame of the video there.
                Rectangle {
                    id: bubble
                    property bool shown: false
                    property int seconds: 0
                    readonly property bool hasPreview: tile.values.hoverPreview !== undefined
                    function place(x) {
                        const found = tile.main.hoverBubble(tile.row, x, slider.width, hasPreview)
                        shown = found.text !== undefined
                        if (shown) {
                            bubbleText.text = found.text
                            bubble.seconds = Math.floor(found.seconds)
                            bubble.x = found.x
                            bubble.y = found.y
                        }
                    }
                    objectName: "hoverBubble"
                    visible: shown
                    z: 10
                    width: bubbleColumn.implicitWidth + 8
                    height: bubbleColumn.implicitHeight + 8
                    radius: 9
                    color: Qt.rgba(0.03, 0.06, 0.11, 1)
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.18)
                    Accessible.ignored: true
                    Column {
                        id: bubbleColumn
                        anchors.centerIn: parent
                        spacing: 4
                        Rectangle {
                            objectName: "hoverPreview"
                            visible: bubble.hasPreview
                            width: 160
                            height: 90
                            radius: 6
                            color: Qt.rgba(0, 0, 0, 0.6)
                            BusyIndicator {
                                anchors.centerIn: parent
                                width: 24
                                height: 24
                                visible: !hoverImage.hasImage
                                running: !hoverImage.hasImage && bubble.visible
                            }
                            VideoFrameImage {
                                id: hoverImage
                                objectName: "hoverPreviewImage"
                                anchors.fill: parent
                                radius: 6
                                source: tile.values.hoverPreview
                                seconds: bubble.seconds
                                frameWidth: 320
                                debounce: 0.09
                            }
                        }
                        Label {
                            id: bubbleText
                            anchors.horizontalCenter: parent.horizontalCenter
                            textFormat: Text.PlainText
                            color: "white"
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            font.family: "monospace"
                        }
                    }
                }
            }
            IconButton {
                objectName: "endTime"
                text: tile.values.endText || ""
                font.pixelSize: 11
                font.family: "monospace"
                onClicked: tile.main.toggleRemainingTime()
            }
        }

        // The transport row of a playing, paused or loading TV.
        RowLayout {
            objectName: "transportRow"
            readonly property var buttons: tile.values.transport || ({})
            visible: tile.values.controlRow === "transport"
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            Repeater {
                model: [
                    { key: "startOver", symbol: "backward.end.alt.fill", label: qsTr("Start Over") },
                    { key: "previous", symbol: "backward.end.fill", label: qsTr("Previous") },
                    { key: "back", symbol: "gobackward.10", label: qsTr("Back 10 Seconds") },
                    { key: "playPause", symbol: "pause.fill", label: qsTr("Pause") },
                    { key: "forward", symbol: "goforward.30", label: qsTr("Forward 30 Seconds") },
                    { key: "next", symbol: "forward.end.fill", label: qsTr("Next") },
                    { key: "tracks", symbol: "captions.bubble", label: qsTr("Audio and Subtitles") },
                    { key: "stop", symbol: "stop.fill", label: qsTr("Stop") }
                ]
                delegate: PlainButton {
                    required property var modelData
                    readonly property var state: parent.buttons[modelData.key] || ({})
                    readonly property bool resumes: modelData.key === "playPause" && parent.buttons.resume === true
                    objectName: modelData.key + "Button"
                    visible: state.shown === true
                    enabled: state.enabled === true
                    icon.name: tile.main.iconName(resumes ? "play.fill" : modelData.symbol)
                    Accessible.name: resumes ? qsTr("Resume") : modelData.label
                    ToolTip.text: Accessible.name
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    onClicked: {
                        switch (modelData.key) {
                        case "startOver": tile.main.startOver(tile.row); break
                        case "previous": tile.main.previousVideo(tile.row); break
                        case "back": tile.main.skip(tile.row, -10); break
                        case "playPause": tile.main.playPause(tile.row); break
                        case "forward": tile.main.skip(tile.row, 30); break
                        case "next": tile.main.nextVideo(tile.row); break
                        case "tracks": tile.main.showTracks(tile.row); break
                        case "stop": tile.main.stop(tile.row); break
                        }
                    }
                }
            }
        }

        // The photo rows: progress, then the controls.
        ColumnLayout {
            objectName: "photoRows"
            readonly property var photo: tile.values.photoRow || ({})
            visible: tile.values.controlRow === "photos"
            Layout.fillWidth: true
            spacing: 10
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                ProgressBar {
                    id: photoBar
                    Layout.fillWidth: true
                    value: parent.parent.photo.fraction || 0
                    Accessible.name: parent.parent.photo.label || ""
                    background: Rectangle {
                        implicitHeight: 6
                        radius: 3
                        color: Qt.rgba(1, 1, 1, 0.15)
                    }
                    contentItem: Item {
                        implicitHeight: 6
                        Rectangle {
                            width: photoBar.visualPosition * parent.width
                            height: parent.height
                            radius: 3
                            color: Qt.rgba(0.29, 0.88, 0.77, 1)
                        }
                    }
                }
                Label {
                    objectName: "photoProgress"
                    text: parent.parent.photo.text || ""
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.7)
                    font.pixelSize: 11
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                readonly property var photo: parent.photo
                PlainButton {
                    objectName: "intervalButton"
                    text: (parent.photo.interval || 5) + " s"
                    enabled: parent.photo.intervalEnabled === true
                    onClicked: intervalMenu.popup(this, 0, height)
                    Menu {
                        id: intervalMenu
                        Repeater {
                            model: [3, 5, 10, 30]
                            delegate: MenuItem {
                                required property int modelData
                                text: modelData + " s"
                                onTriggered: tile.main.chooseSlideshowInterval(modelData)
                            }
                        }
                    }
                }
                PlainButton {
                    objectName: "previousPhotoButton"
                    icon.name: tile.main.iconName("chevron.left")
                    Accessible.name: qsTr("Previous Photo")
                    enabled: parent.photo.previousEnabled === true
                    onClicked: tile.main.previousPhoto(tile.row)
                }
                PlainButton {
                    objectName: "photoMainButton"
                    readonly property string kind: parent.photo.main || "startSlideshow"
                    icon.name: tile.main.iconName(kind === "pauseVideo" || kind === "pauseSlideshow" ? "pause.fill" : "play.fill")
                    text: kind === "startSlideshow" ? qsTr("Start Slideshow") : kind === "pauseSlideshow" ? qsTr("Pause Slideshow") : ""
                    enabled: parent.photo.mainEnabled === true
                    onClicked: tile.main.photoMainButton(tile.row)
                }
                PlainButton {
                    objectName: "nextPhotoButton"
                    icon.name: tile.main.iconName("chevron.right")
                    Accessible.name: qsTr("Next Photo")
                    enabled: parent.photo.nextEnabled === true
                    onClicked: tile.main.nextPhoto(tile.row)
                }
                PlainButton {
                    objectName: "photoStopButton"
                    icon.name: tile.main.iconName("stop.fill")
                    Accessible.name: qsTr("Stop")
                    enabled: parent.photo.stopEnabled === true
                    onClicked: tile.main.stop(tile.row)
                }
            }
        }

        // The resume offer of an idle TV.
        RowLayout {
            objectName: "resumeRow"
            readonly property var offer: tile.values.resumeRow || ({})
            visible: tile.values.controlRow === "resumeOffer"
            Layout.fillWidth: true
            spacing: 8
            PlainButton {
                objectName: "resumeButton"
                Layout.fillWidth: true
                icon.name: tile.main.iconName("play.fill")
                text: parent.offer.text || ""
                contentItem: Label {
                    text: parent.text
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    color: parent.enabled ? "white" : Qt.rgba(1, 1, 1, 0.35)
                }
                enabled: parent.offer.playEnabled === true
                ToolTip.text: parent.offer.help || ""
                ToolTip.visible: hovered
                ToolTip.delay: 600
                onClicked: tile.main.playResumeOffer(tile.row)
            }
            PlainButton {
                objectName: "forgetOfferButton"
                icon.name: tile.main.iconName("xmark")
                Accessible.name: qsTr("Forget")
                enabled: parent.offer.forgetEnabled === true
                onClicked: tile.main.forgetResumeOffer(tile.row)
            }
        }

        UpNextPanel {
            objectName: "upNextPanel"
            visible: tile.values.showsUpNext === true
            Layout.fillWidth: true
            main: tile.main
            row: tile.row
            rows: tile.values.upNext || []
        }

        // The bottom bar: the Open menu, the sleep timer and the sound controls.
        RowLayout {
            objectName: "bottomBar"
            visible: tile.values.showsBottomBar
            enabled: tile.values.bottomBarEnabled
            Layout.fillWidth: true
            spacing: 8

            PlainButton {
                id: openButton
                objectName: "openButton"
                text: qsTr("Open")
                icon.name: tile.main.iconName("folder")
                ToolTip.text: qsTr("Play a file, photos, or a stream on this TV")
                ToolTip.visible: hovered
                ToolTip.delay: 600
                onClicked: openMenu.popup(openButton, 0, openButton.height)
            }
            PlainButton {
                objectName: "addToQueueButton"
                text: qsTr("Add to Queue…")
                icon.name: tile.main.iconName("text.badge.plus")
                ToolTip.text: qsTr("Choose videos to play after the current one")
                ToolTip.visible: hovered
                ToolTip.delay: 600
                onClicked: tile.main.chooseQueueVideos(tile.row)
            }
            Item { Layout.fillWidth: true }
            Loader {
                id: sleepTimerSlot
                objectName: "sleepTimerSlot"
                readonly property QtObject controls: tile.main.sleepTimer(tile.row)
                visible: tile.values.showsSleepTimer
                active: controls !== null
                sourceComponent: SleepTimerControl { controls: sleepTimerSlot.controls }
            }
            Loader {
                id: soundSlot
                objectName: "soundSlot"
                readonly property QtObject controls: tile.main.soundControls(tile.row)
                active: controls !== null
                sourceComponent: SoundButton { controls: soundSlot.controls }
            }
        }
    }

    Menu {
        id: openMenu
        objectName: "openMenu"
        MenuItem {
            objectName: "libraryItem"
            text: qsTr("Library…")
            enabled: tile.values.libraryEnabled === true
            onTriggered: tile.main.openLibraryBrowser(tile.row)
        }
        MenuSeparator {}
        MenuItem {
            text: qsTr("Video or Photo File…")
            onTriggered: tile.main.chooseFile(tile.row)
        }
        MenuItem {
            objectName: "photosLibraryItem"
            text: qsTr("Photos Library…")
            onTriggered: tile.main.openPhotosLibrary(tile.row)
        }
        MenuItem {
            text: qsTr("Photo Folder…")
            onTriggered: tile.main.choosePhotoFolder(tile.row)
        }
        MenuSeparator {}
        MenuItem {
            text: qsTr("Stream URL…")
            onTriggered: tile.main.openStreamSheet(tile.row)
        }
    }

    Menu {
        id: contextMenu
        MenuItem {
            text: qsTr("Rename…")
            onTriggered: tile.main.beginRename(tile.row)
        }
        MenuItem {
            text: qsTr("TV Settings…")
            onTriggered: tile.main.openTelevisionSettings(tile.row)
        }
        MenuItem {
            text: qsTr("Use the TV’s Own Name")
            visible: tile.values.offersOwnName
            height: visible ? implicitHeight : 0
            onTriggered: tile.main.useOwnName(tile.row)
        }
        MenuItem {
            text: qsTr("Forget This TV")
            visible: tile.values.offersForget
            height: visible ? implicitHeight : 0
            onTriggered: tile.main.forget(tile.row)
        }
    }
}
