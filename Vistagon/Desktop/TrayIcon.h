#pragma once

#include <memory>
#include <string>

#include <QObject>
#include <QRect>

class QMenu;
class QSystemTrayIcon;

namespace vistagon {

/// The menu-bar extra as a tray icon: "MenuBarTV", or "MenuBarTVPlaying" while the menu-bar model holds an item;
/// tooltip "Vistagon"; shown while the setting allows it and the desktop has a tray. GUI thread.
class TrayIcon final : public QObject {
    Q_OBJECT

public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    /// Whether the menu-bar model holds an item (playing or paused).
    void setHasItem(bool hasItem);
    /// The setting "showMenuBarExtra".
    void setWanted(bool wanted);

    /// The image shown: "MenuBarTV" or "MenuBarTVPlaying".
    const std::string& iconName() const { return iconName_; }
    bool wanted() const { return wanted_; }
    /// Shown now: wanted, and the desktop has a tray.
    bool isVisible() const;
    /// The menu of a right click (the only face on hosts that show menus alone); owned by the caller.
    void setMenu(QMenu* menu);

Q_SIGNALS:
    void visibilityChanged(bool visible);
    /// A left click, with the icon's place on screen (empty when the host does not say).
    void clicked(const QRect& geometry);

private:
    void update();

    std::unique_ptr<QSystemTrayIcon> icon_;
    std::string iconName_;
    bool wanted_ = true;
};

}  // namespace vistagon
