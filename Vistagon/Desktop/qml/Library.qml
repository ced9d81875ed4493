import QtQuick
import QtQuick.Controls

// The library window; its lists come with the library's own views.
ApplicationWindow {
    objectName: "library"
    title: qsTr("Library")
    width: 920
    height: 620
    visible: false
    background: WindowGradient {}
}
