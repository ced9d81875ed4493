/*
 * Owns the system tray icon and keeps its image and visibility in step with two inputs: whether
 * there is an item and whether the icon is wanted. Both setters return early when nothing changed
 * and otherwise go through `update`, which sets image and visibility together.
 */
#include "Vistagon/Desktop/TrayIcon.h"

#include <QIcon>
#include <QSystemTrayIcon>

#include "Vistagon/Core/ApplicationCommands.h"
#include "Vistagon/Desktop/QtText.h"

namespace vistagon {

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), icon_(std::make_unique<QSystemTrayIcon>()) {
    icon_->setToolTip(qtText(ApplicationCommands::trayName));
    iconName_ = std::string(ApplicationCommands::trayIcon(false));
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // `Trigger` is the plain click; other reasons, such as a double click, send no signal.
        if (reason == QSystemTrayIcon::Trigger)
            Q_EMIT clicked(icon_->geometry());
    });
    update();
}

void TrayIcon::setMenu(QMenu* menu) { icon_->setContextMenu(menu); }

TrayIcon::~TrayIcon() = default;

void TrayIcon::setHasItem(bool hasItem) {
    const std::string name(ApplicationCommands::trayIcon(hasItem));
    if (name == iconName_)
        return;
    iconName_ = name;
    update();
}

void TrayIcon::setWanted(bool wanted) {
    if (wanted == wanted_)
        return;
    wanted_ = wanted;
    update();
}

bool TrayIcon::isVisible() const { return wanted_ && QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayIcon::update() {
    QIcon image(QStringLiteral(":/qt/qml/Vistagon/Desktop/icons/") + qtText(iconName_) + QStringLiteral(".png"));
    // Drawn in the panel's own colour where the desktop supports it, as a menu-bar template image is.
    image.setIsMask(true);
    icon_->setIcon(image);
    const bool visible = isVisible();
    // Compared with the icon's own state, so the signal marks real changes only. A tray that
    // appears later is noticed at the next `update`.
    if (visible != icon_->isVisible()) {
        icon_->setVisible(visible);
        Q_EMIT visibilityChanged(visible);
    }
}

}  // namespace vistagon
