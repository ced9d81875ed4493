/*
 * Makes top-level windows from QML on demand and keeps one for each identifier. `open` looks a
 * name up through `window`, builds the window from the URL that `source` gives when there is none,
 * and then runs the same show, raise and activate steps for new and old windows. The table holds
 * guarded pointers, so a window deleted elsewhere reads as null and is made again.
 */
#include "Vistagon/Desktop/DesktopWindows.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>

#include "Platform/Log.h"
#include "Vistagon/Desktop/QtText.h"
#include "Vistagon/Desktop/VideoFrameImage.h"

namespace vistagon {

namespace {

// Allocated once and never freed, so that it can still be used while other statics are being
// destroyed.
const Logger& windowLog() {
    static const Logger& logger = *new Logger("app.norvedal.vistagon", "Windows");
    return logger;
}

}  // namespace

DesktopWindows::DesktopWindows(Properties properties, QObject* parent)
    : QObject(parent), properties_(std::move(properties)), engine_(std::make_unique<QQmlApplicationEngine>()) {
    // The tiles show still frames; the item draws nothing until the application installs their source.
    VideoFrameImage::registerType();
}

// The windows go first: `engine_`, which their QML still needs, is destroyed only after this body.
// A window that is already gone reads as null, and deleting null does nothing.
DesktopWindows::~DesktopWindows() {
    for (auto& [name, window] : windows_)
        delete window.data();
}

QString DesktopWindows::source(const std::string& window) {
    static const std::map<std::string, QString> files{
        {"main", QStringLiteral("Main.qml")},
        {"library", QStringLiteral("Library.qml")},
        {"about", QStringLiteral("About.qml")},
        {"settings", QStringLiteral("Settings.qml")},
    };
    const auto found = files.find(window);
    if (found == files.end())
        return {};
    return QStringLiteral("qrc:/qt/qml/Vistagon/Desktop/") + found->second;
}

QQuickWindow* DesktopWindows::window(const std::string& window) const {
    const auto found = windows_.find(window);
    return found == windows_.end() ? nullptr : found->second.data();
}

void DesktopWindows::open(const std::string& name) {
    QQuickWindow* shown = window(name);
    if (shown == nullptr) {
        const auto url = source(name);
        if (url.isEmpty())
            return;
        QQmlComponent component(engine_.get(), QUrl(url));
        if (!component.isReady()) {
            windowLog().error("The window “{}” could not be made: {}", name, utf8(component.errorString()));
            return;
        }
        QObject* made = component.createWithInitialProperties(properties_ ? properties_(name) : QVariantMap());
        // A QML file whose root is not a window gives null here while `made` is set, so `made`
        // must be deleted.
        shown = qobject_cast<QQuickWindow*>(made);
        if (shown == nullptr) {
            windowLog().error("The window “{}” could not be made: {}", name, utf8(component.errorString()));
            delete made;
            return;
        }
        windows_[name] = shown;
    }
    // A window whose frame was taken away (unmapped, minimized) while Qt still counts it as shown is shown anew.
    if (shown->isVisible() && !shown->isExposed())
        shown->hide();
    // Only the minimized bit is cleared, so a window that was also maximized comes back maximized.
    if (shown->windowStates() & Qt::WindowMinimized)
        shown->setWindowStates(shown->windowStates() & ~Qt::WindowMinimized);
    shown->show();
    shown->raise();
    shown->requestActivate();
}

}  // namespace vistagon
