#pragma once

#include <string>

namespace vistagon {

class SessionBus;

/// The desktop's notification server (org.freedesktop.Notifications) on the session bus.
namespace DesktopNotifications {

struct Notification {
    /// Who sends it, as the server may show it.
    std::string applicationName;
    /// Plain text, always.
    std::string summary;
    /// Plain text: for a server that reads markup in bodies it is sent escaped, so a name from outside is shown as
    /// it is written.
    std::string body;
    /// The sender's .desktop file name without ".desktop"; empty: none given.
    std::string desktopEntry;
};

/// Asks the server what it reads, then posts the notification with the server's default duration. False when no
/// server took it. Blocks until the server answered.
bool post(SessionBus& bus, const Notification& notification);

}  // namespace DesktopNotifications

}  // namespace vistagon
