import QtQuick
import QtQuick.Controls

// The dark palette of the settings window and the TV sheet, on the shared window gradient.
ApplicationWindow {
    color: "transparent"
    background: WindowGradient {}
    font.pixelSize: SettingsMetrics.bodySize

    palette.window: SettingsMetrics.windowColor
    palette.windowText: SettingsMetrics.text
    palette.base: SettingsMetrics.baseColor
    palette.alternateBase: SettingsMetrics.windowColor
    palette.text: SettingsMetrics.text
    palette.button: SettingsMetrics.buttonColor
    palette.buttonText: SettingsMetrics.text
    palette.brightText: SettingsMetrics.text
    palette.highlight: SettingsMetrics.seaGlass
    palette.highlightedText: "black"
    palette.placeholderText: SettingsMetrics.placeholderText
    palette.toolTipBase: SettingsMetrics.baseColor
    palette.toolTipText: SettingsMetrics.text
    palette.mid: Qt.rgba(1, 1, 1, 0.3)
    palette.dark: Qt.rgba(1, 1, 1, 0.45)
    palette.light: Qt.rgba(1, 1, 1, 0.55)
    palette.midlight: Qt.rgba(1, 1, 1, 0.35)
    palette.shadow: "black"
}
