/*
 * Offers one MenuBarViewModel as a QML window, placed by open(), and as a QMenu, filled by
 * rebuildMenu(). Both refresh the model before they appear, and a button in the menu goes back to
 * the model as a number through press(). The window is made by the first open() that succeeds and
 * then kept, so hide() only takes it off the screen. The menu exists from construction and is
 * emptied and filled again whenever its content may have changed while it was closed.
 */
#include "Vistagon/Desktop/TrayPanel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickWindow>
#include <QScreen>

#include "Platform/Log.h"
#include "Vistagon/Core/MenuBarPanel.h"
#include "Vistagon/Core/SymbolIcons.h"
#include "Vistagon/Desktop/MenuBarViewModel.h"
#include "Vistagon/Desktop/QtText.h"

namespace vistagon {

namespace {

// The logger is allocated once and never deleted, so code that still logs while the process tears
// down its statics finds it alive.
const Logger& trayLog() {
    static const Logger& logger = *new Logger("app.norvedal.vistagon", "Tray");
    return logger;
}

// Menu texts read "&" as a shortcut mark; a title or a TV name shows its own.
QString menuText(const std::string& text) { return qtText(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

// A disabled action serves as a line of plain text: it shows in the menu but cannot be triggered.
void addInformation(QMenu& menu, const QString& text) { menu.addAction(text)->setEnabled(false); }

// "image://symbol/<theme icon>/<rrggbb or aarrggbb>": a theme icon in one colour, as the panel's dark look wants its
// symbols. (Quick's own theme icons keep their textures past the window's end.)
class SymbolImages final : public QQuickImageProvider {
public:
    SymbolImages() : QQuickImageProvider(QQuickImageProvider::Image) {}

    QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
        // The split is at the last slash, so the colour is what follows it: "edit-find/80ffffff"
        // gives the name "edit-find" and the colour "#80ffffff".
        const auto slash = id.lastIndexOf(QLatin1Char('/'));
        const QString name = id.left(slash);
        const QColor colour(QLatin1Char('#') + id.mid(slash + 1));
        const int side = requested.width() > 0 ? requested.width() : 16;
        // Some themes have only the symbolic form of an icon.
        QIcon icon = QIcon::fromTheme(name);
        if (icon.isNull())
            icon = QIcon::fromTheme(name + QStringLiteral("-symbolic"));
        // The tinting below works on the alpha channel, hence the conversion to a format that has
        // one. An icon found under neither name gives a null image, which stays null through the
        // conversion.
        QImage image = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
        // A theme without the icon leaves its place empty.
        if (image.isNull()) {
            image = QImage(side, side, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
        } else if (colour.isValid()) {
            QPainter painter(&image);
            // SourceIn keeps the icon's shape: the fill replaces each pixel's colour and is
            // weighted by the alpha already there. Under "ffffff" a pixel with alpha 128 turns
            // white and keeps alpha 128, while a clear pixel stays clear.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), colour);
        }
        if (size)
            *size = image.size();
        return image;
    }
};

}  // namespace

TrayPanel::TrayPanel(MenuBarViewModel& menuBar, QObject* parent)
    : QObject(parent), menuBar_(menuBar), menu_(std::make_unique<QMenu>()) {
    menuBar_.setBeforeRow([this] { hide(); });
    QObject::connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        // One face at a time: the panel, left open, would hide itself when the menu takes the focus, and close the
        // menu with it.
        hide();
        // aboutToShow comes before the menu is on screen, so its actions can still be replaced
        // here. This rebuild also picks up changes that the handler below skipped while the menu
        // was last open.
        menuBar_.refresh();
        rebuildMenu();
    });
    // An open menu keeps what it showed when it opened; a closed one follows, for hosts that copy it.
    QObject::connect(&menuBar_, &MenuBarViewModel::panelChanged, this, [this] {
        if (!menu_->isVisible())
            rebuildMenu();
    });
    // Fills the menu at once, so a host that copies it before any click finds entries.
    rebuildMenu();
}

// window_ is a QPointer and owns nothing, so the window is deleted by hand. It has to go here,
// before the members are destroyed, because engine_ must outlive the objects made with it. If the
// window is already gone, the pointer is null and the delete does nothing.
TrayPanel::~TrayPanel() { delete window_.data(); }

// When the window cannot be made, the error is logged and window_ stays null, so the next call
// tries again with a new engine.
void TrayPanel::open(std::optional<QRect> icon) {
    if (!window_) {
        engine_ = std::make_unique<QQmlEngine>();
        // The engine takes ownership of the provider. It must be added before the component is
        // created, as the QML may ask for its images while loading.
        engine_->addImageProvider(QStringLiteral("symbol"), new SymbolImages);
        QQmlComponent component(engine_.get(), QUrl(QStringLiteral("qrc:/qt/qml/Vistagon/Desktop/TrayPanel.qml")));
        // Passing the model as an initial property sets it before the bindings are first
        // evaluated, so they do not run against a null menuBar.
        QObject* made = component.createWithInitialProperties(
            {{QStringLiteral("menuBar"), QVariant::fromValue<QObject*>(&menuBar_)}});
        window_ = qobject_cast<QQuickWindow*>(made);
        if (!window_) {
            // A root object that is not a window casts to null but still exists, and nothing else
            // owns it.
            delete made;
            trayLog().error("The tray panel could not be made: {}", utf8(component.errorString()));
            return;
        }
        // The visibility test ignores the loss of focus that follows from hiding the window, so
        // hide() is not called a second time for it.
        QObject::connect(window_.data(), &QQuickWindow::activeChanged, this, [this] {
            if (window_ && window_->isVisible() && !window_->isActive())
                hide();
        });
    }
    menuBar_.refresh();
    const QPoint pointer = QCursor::pos();
    // The icon's centre decides the screen: an icon at 1900,0 of 24 by 24 pixels is looked up at
    // 1911,11. A point outside every screen falls back to the primary one, and without any screen
    // a fixed 1024 by 768 area is used.
    QScreen* screen = QGuiApplication::screenAt(icon && !icon->isEmpty() ? icon->center() : pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect free = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    std::optional<PanelPlacement::Rect> place;
    if (icon && !icon->isEmpty())
        place = PanelPlacement::Rect{icon->x(), icon->y(), icon->width(), icon->height()};
    const auto point =
        PanelPlacement::place(place, {pointer.x(), pointer.y()}, {free.x(), free.y(), free.width(), free.height()},
                              window_->width(), window_->height());
    window_->setPosition(point.x, point.y);
    window_->show();
    window_->raise();
    window_->requestActivate();
}

void TrayPanel::hide() {
    if (window_)
        window_->hide();
}

void TrayPanel::rebuildMenu() {
    // clear() deletes the actions the menu owns, and their connections with them, so no pointer to
    // an action may be kept across a rebuild.
    menu_->clear();
    const auto& panel = menuBar_.content();
    const auto add = [this](const MenuBarPanel::Button& button) {
        auto* action =
            menu_->addAction(QIcon::fromTheme(qtText(SymbolIcons::iconName(button.symbol))), menuText(button.text));
        action->setEnabled(button.enabled);
        action->setObjectName(QStringLiteral("action%1").arg(static_cast<int>(button.action)));
        // The number is captured by value because `button` refers into the model's content, which
        // may have been replaced by the time the action is triggered.
        const int number = static_cast<int>(button.action);
        QObject::connect(action, &QAction::triggered, this, [this, number] { menuBar_.press(number); });
    };
    if (const auto& playing = panel.nowPlaying) {
        addInformation(*menu_, menuText(playing->title));
        // A name "Den" with a sleep timer "30 min" reads "Den · 30 min". With no name and no timer
        // the line is left out.
        QString line = menuText(playing->televisionName);
        if (playing->sleepTimer)
            line += QStringLiteral(" · ") + menuText(*playing->sleepTimer);
        if (!line.isEmpty())
            addInformation(*menu_, line);
        if (const auto& progress = playing->progress)
            addInformation(*menu_, qtText(progress->elapsed) + QStringLiteral("  ") + qtText(progress->remaining));
        menu_->addSeparator();
        for (const auto& button : playing->transport)
            add(button);
    } else {
        addInformation(*menu_, menuText(panel.nothingPlaying));
    }
    if (const auto& volume = panel.volume) {
        menu_->addSeparator();
        addInformation(*menu_, menuText(volume->label + (volume->level ? " " + *volume->level : "")));
        for (const auto& button : volume->buttons)
            add(button);
    }
    menu_->addSeparator();
    for (const auto& row : panel.rows)
        add(row);
}

}  // namespace vistagon
