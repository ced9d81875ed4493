pragma Singleton
import QtQuick

// The settings window's and the TV sheet's measures and colours, in one place.
QtObject {
    // Accent and the dark palette.
    readonly property color seaGlass: Qt.rgba(0.29, 0.88, 0.77, 1)
    readonly property color text: "white"
    readonly property color secondaryText: Qt.rgba(1, 1, 1, 0.62)
    readonly property color placeholderText: Qt.rgba(1, 1, 1, 0.4)
    readonly property color red: "#ff6961"
    readonly property color yellow: "#ffd60a"
    readonly property color card: Qt.rgba(1, 1, 1, 0.08)
    readonly property color fieldFill: Qt.rgba(1, 1, 1, 0.08)
    readonly property color fieldHover: Qt.rgba(1, 1, 1, 0.05)
    readonly property color fieldBorder: Qt.rgba(1, 1, 1, 0.15)
    readonly property color focusedBorder: Qt.rgba(0.29, 0.88, 0.77, 0.65)
    readonly property color divider: Qt.rgba(1, 1, 1, 0.5 * 0.25)
    readonly property color windowColor: "#15202b"
    readonly property color buttonColor: Qt.rgba(1, 1, 1, 0.14)
    readonly property color baseColor: "#22303c"

    // Fonts.
    readonly property int calloutSize: 13
    readonly property int captionSize: 11
    readonly property int bodySize: 13
    readonly property int headlineSize: 13
    readonly property int title3Size: 17

    // A page: the card of rows and its footer.
    readonly property int pageWidth: 540
    readonly property int pageSideInset: 16
    readonly property int pageTopInset: 12
    readonly property int pageBottomInset: 16
    readonly property int cardFooterSpacing: 12
    readonly property int cardSideInset: 14
    readonly property int cardVerticalInset: 4
    readonly property int cardRadius: 16

    // A row: title and detail, a spacer, the control.
    readonly property int rowSpacing: 12
    readonly property int rowVerticalInset: 10
    readonly property int titleDetailSpacing: 2
    readonly property int controlSpacing: 8

    // The address field.
    readonly property int addressWidth: 150
    readonly property int fieldSideInset: 10
    readonly property int fieldVerticalInset: 7
    readonly property int fieldRadius: 8

    // A paired device.
    readonly property int deviceSpacing: 8
    readonly property int deviceLeadingInset: 6
    readonly property int deviceBottomInset: 8
    readonly property int deviceFieldSideInset: 6
    readonly property int deviceFieldVerticalInset: 3
    readonly property int deviceFieldRadius: 6
    readonly property int removeSize: 22
    readonly property int removeFadeMilliseconds: 150
    readonly property int emptyLeadingInset: 12
    readonly property int emptyBottomInset: 10

    // The TV settings sheet.
    readonly property int sheetWidth: 440
    readonly property int sheetInset: 24
    readonly property int sheetSectionSpacing: 16
    readonly property int sheetHeaderSpacing: 2
    readonly property int sheetNameSpacing: 6
    readonly property int panelSideInset: 14
    readonly property int panelVerticalInset: 10
    readonly property int panelHeadingGap: 4
    readonly property int capabilityRowInset: 10
    readonly property int capabilityRowSpacing: 6
    readonly property int footnoteGap: 6
}
