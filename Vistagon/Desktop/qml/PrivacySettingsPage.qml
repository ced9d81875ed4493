import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The Privacy page: crash reports and usage statistics, each when this build has the service.
SettingsPage {
    id: privacy
    required property QtObject page
    readonly property var state: privacy.page.state

    SettingsRow {
        objectName: "row-crashReports"
        visible: privacy.state.crashReports !== undefined
        texts: privacy.state.crashReports || ({ title: "", detail: "" })
        failure: privacy.state.crashReports ? privacy.state.crashReports.failure : ""

        ComboBox {
            id: picker
            objectName: "crashReportsPicker"
            implicitWidth: 150
            contentItem: Label {
                leftPadding: 10
                rightPadding: picker.indicator.width + 4
                text: picker.displayText
                textFormat: Text.PlainText
                color: SettingsMetrics.text
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
            background: Rectangle {
                implicitHeight: 26
                radius: 7
                color: Qt.rgba(1, 1, 1, picker.pressed ? 0.26 : picker.hovered ? 0.2 : 0.14)
            }
            delegate: ItemDelegate {
                required property string modelData
                required property int index
                width: picker.width
                highlighted: picker.highlightedIndex === index
                contentItem: Label {
                    text: modelData
                    textFormat: Text.PlainText
                    color: SettingsMetrics.text
                }
                background: Rectangle {
                    color: highlighted ? Qt.rgba(0.29, 0.88, 0.77, 0.35) : "transparent"
                }
            }
            popup.background: Rectangle {
                color: SettingsMetrics.baseColor
                radius: 6
            }
            model: privacy.state.crashReports ? privacy.state.crashReports.options : []
            currentIndex: privacy.state.crashReports ? privacy.state.crashReports.selectedIndex : 0
            Accessible.name: privacy.state.crashReports ? privacy.state.crashReports.title : ""
            onActivated: index => {
                privacy.page.setMode(index)
                currentIndex = Qt.binding(function () {
                    return privacy.state.crashReports ? privacy.state.crashReports.selectedIndex : 0
                })
            }
        }
    }
    SettingsDivider {
        visible: privacy.state.divider
    }
    SettingsRow {
        objectName: "row-statistics"
        visible: privacy.state.statistics !== undefined
        texts: privacy.state.statistics || ({ title: "", detail: "" })
        failure: privacy.state.statistics ? privacy.state.statistics.toggle.failure : ""

        SettingsSwitch {
            objectName: "statisticsSwitch"
            model: privacy.state.statistics ? privacy.state.statistics.toggle : ({ on: false, enabled: false })
            Accessible.name: privacy.state.statistics ? privacy.state.statistics.title : ""
            onFlipped: on => privacy.page.setUsageStatistics(on)
        }
    }
}
