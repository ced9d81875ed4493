import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The tabs over the page shown; the page chosen is kept by the settings.
Item {
    id: view
    required property QtObject settings
    property bool active: true

    implicitWidth: SettingsMetrics.pageWidth
    implicitHeight: tabs.implicitHeight + 8 + (pageFailure.visible ? pageFailure.implicitHeight : 0) + pages.implicitHeight

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TabBar {
            id: tabs
            objectName: "settingsTabs"
            Layout.fillWidth: true
            Layout.leftMargin: SettingsMetrics.pageSideInset
            Layout.rightMargin: SettingsMetrics.pageSideInset
            Layout.topMargin: 8
            currentIndex: view.settings.currentIndex
            spacing: 4
            background: Item {}

            Repeater {
                model: view.settings.tabs
                TabButton {
                    id: tab
                    required property var modelData
                    required property int index
                    objectName: "tab-" + modelData.page
                    text: modelData.label
                    icon.name: modelData.icon
                    icon.color: SettingsMetrics.text
                    display: AbstractButton.TextUnderIcon
                    font.pixelSize: SettingsMetrics.captionSize
                    palette.buttonText: SettingsMetrics.text
                    palette.brightText: SettingsMetrics.text
                    palette.windowText: SettingsMetrics.text
                    background: Rectangle {
                        radius: 8
                        color: tab.checked ? Qt.rgba(1, 1, 1, 0.16)
                             : tab.hovered ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
                    }
                    onClicked: {
                        view.settings.selectPage(index)
                        tabs.currentIndex = Qt.binding(function () { return view.settings.currentIndex })
                    }
                }
            }
        }
        Label {
            id: pageFailure
            objectName: "pageFailure"
            Layout.fillWidth: true
            Layout.leftMargin: SettingsMetrics.pageSideInset
            visible: text.length > 0
            text: view.settings.pageFailure
            textFormat: Text.PlainText
            color: SettingsMetrics.red
            font.pixelSize: SettingsMetrics.captionSize
            wrapMode: Text.Wrap
        }
        Loader {
            id: pages
            objectName: "settingsPage"
            Layout.fillWidth: true
            sourceComponent: {
                switch (view.settings.page) {
                case "remote": return remotePage
                case "assistants": return assistantsPage
                case "privacy": return privacyPage
                default: return generalPage
                }
            }
        }
    }

    Component {
        id: generalPage
        GeneralSettingsPage {
            page: view.settings.general
            shown: view.active
        }
    }
    Component {
        id: remotePage
        RemoteSettingsPage {
            page: view.settings.remote
        }
    }
    Component {
        id: assistantsPage
        AIAssistantsPage {
            page: view.settings.assistants
        }
    }
    Component {
        id: privacyPage
        PrivacySettingsPage {
            page: view.settings.privacy
        }
    }
}
