/*
 * Forwards the application's commands to the callbacks handed in; a command without a callback
 * does nothing, and the update check and feedback also depend on their own flags.
 */
#include "Vistagon/Desktop/ShellCommands.h"

namespace vistagon {

ShellCommands::ShellCommands(Actions actions, bool sendFeedbackShown, QObject* parent)
    : QObject(parent), actions_(std::move(actions)), sendFeedbackShown_(sendFeedbackShown) {}

void ShellCommands::setCheckForUpdatesEnabled(bool enabled) {
    // Setting the same value again emits nothing, so QML bindings are not evaluated needlessly.
    if (enabled == checkForUpdatesEnabled_)
        return;
    checkForUpdatesEnabled_ = enabled;
    Q_EMIT checkForUpdatesEnabledChanged();
}

void ShellCommands::openWindow(const QString& window) const {
    if (actions_.openWindow)
        actions_.openWindow(window);
}

void ShellCommands::checkForUpdates() const {
    // The menu may still hold an item that was disabled meanwhile.
    if (checkForUpdatesEnabled_ && actions_.checkForUpdates)
        actions_.checkForUpdates();
}

// The flag is fixed at construction, so unlike the update check it needs no change signal.
void ShellCommands::sendFeedback() const {
    if (sendFeedbackShown_ && actions_.sendFeedback)
        actions_.sendFeedback();
}

void ShellCommands::quit() const {
    if (actions_.quit)
        actions_.quit();
}

}  // namespace vistagon
