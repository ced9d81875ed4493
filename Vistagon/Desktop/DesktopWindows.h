#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QObject>
#include <QPointer>
#include <QVariantMap>

class QQmlApplicationEngine;
class QQuickWindow;

namespace vistagon {

/// The application's windows, by identifier: "main", "library", "about" and "settings", each made from its QML file
/// on first use and shown again after it was closed. GUI thread.
class DesktopWindows final : public QObject {
    Q_OBJECT

public:
    /// The properties a window's QML is made with (its view models), asked for each time it is made.
    using Properties = std::function<QVariantMap(const std::string& window)>;

    explicit DesktopWindows(Properties properties, QObject* parent = nullptr);
    ~DesktopWindows() override;

    /// The QML file of a window, as a qrc URL; empty for an unknown identifier.
    static QString source(const std::string& window);

    /// Shows the window, making it first when needed, and brings it to the front: a window that was closed,
    /// minimized or unmapped is shown again. Nothing for an unknown identifier.
    void open(const std::string& window);
    /// The window when it was made.
    QQuickWindow* window(const std::string& window) const;

    QQmlApplicationEngine& engine() { return *engine_; }

private:
    Properties properties_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    std::map<std::string, QPointer<QQuickWindow>> windows_;
};

}  // namespace vistagon
