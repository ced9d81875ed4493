/*
 * Shows a notification through the desktop's notification server on the session bus. `post` makes
 * two calls in turn, one to learn whether the server reads markup and one to send the message,
 * each with its own time limit.
 */
#include "Platform/DesktopNotifications.h"

#include <chrono>
#include <map>
#include <variant>
#include <vector>

#include "Platform/SessionBus.h"
#include "Platform/Text.h"
#include "Platform/XmlText.h"

namespace vistagon::DesktopNotifications {

namespace {

using namespace std::chrono_literals;

SessionBus::Call serverCall(std::string member, std::vector<SessionBus::Argument> arguments = {}) {
    // A server that hangs must not hold the caller for long: the notification is a courtesy.
    return {"org.freedesktop.Notifications",
            "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications",
            std::move(member),
            std::move(arguments),
            5000ms};
}

// A failed call or a reply of another shape counts as no markup support, so the body is then sent
// as plain text.
bool readsBodyMarkup(SessionBus& bus) {
    const auto reply = bus.call(serverCall("GetCapabilities"));
    const auto* values = std::get_if<nlohmann::json>(&reply);
    if (values == nullptr || values->empty() || !values->front().is_array())
        return false;
    for (const auto& capability : values->front())
        if (capability == "body-markup")
            return true;
    return false;
}

}  // namespace

// Escapes the body only for servers that parse markup; others would show "&lt;" literally. True
// means the server answered `Notify`, not that the user saw anything.
bool post(SessionBus& bus, const Notification& notification) {
    // A D-Bus string must be UTF-8: bytes that are not are shown as U+FFFD.
    const auto body = readsBodyMarkup(bus) ? xmlEscaped(notification.body) : text::repairedUTF8(notification.body);
    std::map<std::string, std::string> hints;
    if (!notification.desktopEntry.empty())
        hints.emplace("desktop-entry", notification.desktopEntry);
    // Order and exact integer types follow the `Notify` signature. Id 0 replaces no earlier
    // notification, and -1 leaves the expiry to the server.
    const auto reply =
        bus.call(serverCall("Notify", {text::repairedUTF8(notification.applicationName), std::uint32_t{0},
                                       std::string(), text::repairedUTF8(notification.summary), body,
                                       std::vector<std::string>(), std::move(hints), std::int32_t{-1}}));
    return std::holds_alternative<nlohmann::json>(reply);
}

}  // namespace vistagon::DesktopNotifications
