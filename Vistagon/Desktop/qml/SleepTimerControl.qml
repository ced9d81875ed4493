import QtQuick
import QtQuick.Controls

// A TV tile's sleep-timer control: a button showing the moon and the time left, opening the menu of choices. Its
// label is counted again at each tick while it is on screen.
//
// Interface:
//   required property QtObject controls   the TV's SleepTimerViewModel
// Object names: "sleepTimerButton", "sleepTimerMenu"; the menu's items are "sleepTimerItem<index>".
ToolButton {
    id: control
    required property QtObject controls
    readonly property color seaGlass: Qt.rgba(0.29, 0.88, 0.77, 1)

    objectName: "sleepTimerButton"
    display: control.controls.hasTimer ? AbstractButton.TextBesideIcon : AbstractButton.IconOnly
    text: control.controls.labelTitle
    icon.name: control.controls.labelIcon
    icon.width: 18
    icon.height: 18
    // The clock keeps its own colours; the time left takes the tint.
    icon.color: "transparent"
    palette.buttonText: control.controls.tinted ? control.seaGlass : "white"
    background: Rectangle {
        implicitWidth: 30
        implicitHeight: 30
        radius: 6
        color: control.down ? Qt.rgba(1, 1, 1, 0.25) : control.hovered ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
    }
    Accessible.name: control.controls.accessibleName
    ToolTip.text: control.controls.help
    ToolTip.visible: hovered && !menu.visible
    ToolTip.delay: 600

    onClicked: {
        control.fillMenu();
        menu.open();
    }

    // The menu is made again at each opening, from the items the view model offers then.
    function fillMenu() {
        while (menu.count > 0)
            menu.takeItem(0).destroy();
        const items = control.controls.items;
        for (let index = 0; index < items.length; ++index) {
            const item = items[index];
            if (item.kind === "divider")
                menu.addItem(separator.createObject(control));
            else
                menu.addItem(choice.createObject(control, {
                    "text": item.title,
                    "choiceIndex": index
                }));
        }
    }

    Timer {
        interval: control.controls.refreshInterval
        running: control.visible
        repeat: true
        onTriggered: control.controls.tick()
    }

    Menu {
        id: menu
        objectName: "sleepTimerMenu"
        y: control.height
    }

    Component {
        id: choice
        MenuItem {
            property int choiceIndex
            objectName: "sleepTimerItem" + choiceIndex
            onTriggered: control.controls.choose(choiceIndex)
        }
    }

    Component {
        id: separator
        MenuSeparator {}
    }
}
