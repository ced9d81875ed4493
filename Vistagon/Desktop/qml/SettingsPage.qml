import QtQuick

// A page: a rounded card of rows, then its footer; 540 wide, as tall as its content. Positioned by columns rather
// than layouts, so that wrapped explanations always get their height from the final width.
Item {
    id: page
    default property alias rows: cardColumn.data
    property alias footer: footerColumn.data
    readonly property bool hasFooter: footerColumn.visibleChildren.length > 0

    width: SettingsMetrics.pageWidth
    implicitWidth: SettingsMetrics.pageWidth
    implicitHeight: SettingsMetrics.pageTopInset + card.height
                    + (page.hasFooter ? SettingsMetrics.cardFooterSpacing + footerColumn.height : 0)
                    + SettingsMetrics.pageBottomInset

    Rectangle {
        id: card
        objectName: "settingsCard"
        x: SettingsMetrics.pageSideInset
        y: SettingsMetrics.pageTopInset
        width: page.width - 2 * SettingsMetrics.pageSideInset
        height: cardColumn.height + 2 * SettingsMetrics.cardVerticalInset
        radius: SettingsMetrics.cardRadius
        color: SettingsMetrics.card

        Column {
            id: cardColumn
            x: SettingsMetrics.cardSideInset
            y: SettingsMetrics.cardVerticalInset
            width: card.width - 2 * SettingsMetrics.cardSideInset
            spacing: 0
        }
    }
    Column {
        id: footerColumn
        x: card.x
        y: card.y + card.height + SettingsMetrics.cardFooterSpacing
        width: card.width
        visible: page.hasFooter
    }
}
