#pragma once

#include <functional>

#include <QObject>
#include <QString>

namespace vistagon {

/// The application's own commands for the main window's menus and shortcuts: the windows, the update check, Send
/// Feedback and quitting, with whether each is offered. Only forwards; what each does is handed in. GUI thread.
class ShellCommands final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool checkForUpdatesEnabled READ checkForUpdatesEnabled NOTIFY checkForUpdatesEnabledChanged)
    Q_PROPERTY(bool sendFeedbackShown READ sendFeedbackShown CONSTANT)

public:
    struct Actions {
        std::function<void(const QString& window)> openWindow;
        std::function<void()> checkForUpdates;
        std::function<void()> sendFeedback;
        std::function<void()> quit;
    };

    ShellCommands(Actions actions, bool sendFeedbackShown, QObject* parent = nullptr);

    bool checkForUpdatesEnabled() const { return checkForUpdatesEnabled_; }
    void setCheckForUpdatesEnabled(bool enabled);
    bool sendFeedbackShown() const { return sendFeedbackShown_; }

    /// "main", "library", "about" or "settings".
    Q_INVOKABLE void openWindow(const QString& window) const;
    Q_INVOKABLE void checkForUpdates() const;
    Q_INVOKABLE void sendFeedback() const;
    Q_INVOKABLE void quit() const;

Q_SIGNALS:
    void checkForUpdatesEnabledChanged();

private:
    Actions actions_;
    bool checkForUpdatesEnabled_ = false;
    bool sendFeedbackShown_;
};

}  // namespace vistagon
