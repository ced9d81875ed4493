import QtQuick
import QtQuick.Controls

// A switch that shows what the page holds: a flip goes to the page, and the switch then follows the page again, so
// a change that could not be stored flips back.
Switch {
    id: toggle
    property var model: ({ on: false, enabled: true })
    signal flipped(bool on)

    checked: toggle.model.on
    enabled: toggle.model.enabled
    palette.highlight: SettingsMetrics.seaGlass
    onToggled: {
        toggle.flipped(toggle.checked)
        toggle.checked = Qt.binding(function () { return toggle.model.on })
    }
}
