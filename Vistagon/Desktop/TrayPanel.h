#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>

class QMenu;
class QQmlEngine;

namespace vistagon {

class MenuBarViewModel;

/// The tray's two faces of one `MenuBarViewModel`: the panel a left click opens (a frameless window 300 pixels wide
/// by the icon, hidden when it loses the focus and before a row's work) and the menu of a right click, which many
/// tray hosts show alone. GUI thread.
class TrayPanel final : public QObject {
    Q_OBJECT

public:
    explicit TrayPanel(MenuBarViewModel& menuBar, QObject* parent = nullptr);
    ~TrayPanel() override;

    /// Opens the panel by the icon's place on screen; none or an empty one: at the pointer.
    void open(std::optional<QRect> icon);
    void hide();

    /// The panel window; null before the first `open`.
    QQuickWindow* window() const { return window_; }
    /// The right click's menu, kept up to date with the panel.
    QMenu* menu() const { return menu_.get(); }

private:
    void rebuildMenu();

    MenuBarViewModel& menuBar_;
    std::unique_ptr<QQmlEngine> engine_;
    QPointer<QQuickWindow> window_;
    std::unique_ptr<QMenu> menu_;
};

}  // namespace vistagon
