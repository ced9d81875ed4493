import QtQuick

// The small windows' shared background: from the top leading corner to the bottom trailing one.
Item {
    clip: true

    Rectangle {
        width: Math.hypot(parent.width, parent.height)
        height: width
        anchors.centerIn: parent
        rotation: -45
        gradient: Gradient {
            GradientStop { position: 0.0; color: Qt.rgba(0.07, 0.15, 0.29, 1) }
            GradientStop { position: 1.0; color: Qt.rgba(0.06, 0.28, 0.32, 1) }
        }
    }
}
