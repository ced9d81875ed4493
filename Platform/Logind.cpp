/*
 * Asks logind over the system bus for inhibitor locks, lid state, suspend and sessions. Each
 * public method opens its own connection, makes its calls on it and gives back an Answer holding
 * either a value or a failure text, so no connection or other state is kept between calls. Methods
 * that need arguments or lists go through callLogind and read the reply themselves, while single
 * properties are read directly. Only the descriptor from inhibit outlives its call, and the caller
 * then owns it.
 */
#include "Platform/Logind.h"

#include <cstdlib>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "Platform/detail/SdBus.h"

namespace vistagon {

namespace {

using detail::Bus;
using detail::busErrorText;
using detail::BusMessage;
using detail::callLogind;
using detail::openSystemBus;
using detail::takeBusFailure;

constexpr const char* service = detail::logindService;
constexpr const char* managerPath = detail::logindManagerPath;
constexpr const char* managerInterface = detail::logindManagerInterface;
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";

// Appends nothing and reports success, for methods that take no arguments.
const std::function<int(sd_bus_message*)> noArguments = [](sd_bus_message*) { return 0; };

Logind::Answer<bool> booleanProperty(sd_bus* bus, const char* path, const char* interface, const char* name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // sd-bus stores a 'b' value as a full int, so a bool here would be written past its end.
    int value = 0;
    if (const int result = sd_bus_get_property_trivial(bus, service, path, interface, name, &error, 'b', &value);
        result < 0)
        return {std::nullopt, takeBusFailure(error, result)};
    return {value != 0, {}};
}

}  // namespace

// The lock lasts as long as the returned descriptor, or a duplicate of it, stays open: the caller
// holds it to keep the lock and closes it to let go.
Logind::Answer<int> Logind::inhibit(const std::string& what, const std::string& who, const std::string& why,
                                    const std::string& mode) {
    std::string failure;
    const Bus bus = openSystemBus(failure);
    if (!bus)
        return {std::nullopt, failure};
    const BusMessage reply = callLogind(
        bus.get(), managerPath, managerInterface, "Inhibit",
        [&](sd_bus_message* request) {
            return sd_bus_message_append(request, "ssss", what.c_str(), who.c_str(), why.c_str(), mode.c_str());
        },
        failure);
    if (!reply)
        return {std::nullopt, failure};
    int borrowed = -1;
    if (const int result = sd_bus_message_read(reply.get(), "h", &borrowed); result < 0)
        return {std::nullopt, fmt::format("unexpected answer from logind: {}", busErrorText(result))};
    // A descriptor read with "h" belongs to the message and is closed with it, so the caller's own
    // is made while the reply still lives.
    const int owned = detail::keepDescriptor(borrowed, failure);
    if (owned < 0)
        return {std::nullopt, failure};
    return {owned, {}};
}

Logind::Answer<std::vector<Logind::Inhibitor>> Logind::listInhibitors() {
    std::string failure;
    const Bus bus = openSystemBus(failure);
    if (!bus)
        return {std::nullopt, failure};
    const BusMessage reply =
        callLogind(bus.get(), managerPath, managerInterface, "ListInhibitors", noArguments, failure);
    if (!reply)
        return {std::nullopt, failure};
    std::vector<Inhibitor> inhibitors;
    // Entering the array and each read give a positive result while there is data, 0 at the end
    // and a negative one on failure. An empty array thus ends the loop at once and yields an empty
    // list, not an error.
    int result = sd_bus_message_enter_container(reply.get(), 'a', "(ssssuu)");
    while (result > 0) {
        const char* fields[4] = {};
        Inhibitor entry;
        result = sd_bus_message_read(reply.get(), "(ssssuu)", &fields[0], &fields[1], &fields[2], &fields[3],
                                     &entry.uid, &entry.pid);
        if (result > 0) {
            // The strings read point into the reply, so they are copied into the entry, which
            // outlives it.
            entry.what = fields[0];
            entry.who = fields[1];
            entry.why = fields[2];
            entry.mode = fields[3];
            inhibitors.push_back(std::move(entry));
        }
    }
    if (result < 0)
        return {std::nullopt, fmt::format("unexpected answer from logind: {}", busErrorText(result))};
    return {std::move(inhibitors), {}};
}

Logind::Answer<bool> Logind::lidClosed() {
    std::string failure;
    const Bus bus = openSystemBus(failure);
    if (!bus)
        return {std::nullopt, failure};
    return booleanProperty(bus.get(), managerPath, managerInterface, "LidClosed");
}

Logind::Answer<std::string> Logind::handleLidSwitch() {
    std::string failure;
    const Bus bus = openSystemBus(failure);
    if (!bus)
        return {std::nullopt, failure};
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    if (const int result = sd_bus_get_property_string(bus.get(), service, managerPath, managerInterface,
                                                      "HandleLidSwitch", &error, &value);
        result < 0)
        return {std::nullopt, takeBusFailure(error, result)};
    // sd-bus allocates the string with malloc and leaves it to the caller: it is copied, then
    // freed.
    std::string text = value;
    std::free(value);
    return {std::move(text), {}};
}

// True means that logind accepted the request, not that the machine has already slept and woken.
Logind::Answer<bool> Logind::suspend() {
    std::string failure;
    const Bus bus = openSystemBus(failure);
    if (!bus)
        return {std::nullopt, failure};
    const BusMessage reply = callLogind(
        bus.get(), managerPath, managerInterface, "Suspend",
        [](sd_bus_message* request) { return sd_bus_message_append(request, "b", 0); }, failure);
    if (!reply)
        return {std::nullopt, failure};
    return {true, {}};
}

// Works in two passes: the session list gives the object paths of this user's sessions, then each
// is asked for its state until one is both active and local. No session of that user gives false,
// not a failure.
Logind::Answer<bool> Logind::hasActiveLocalSession(uid_t uid) {
    std::string failure;
    const Bus bus = openSystemBus(failure);
    if (!bus)
        return {std::nullopt, failure};
    const BusMessage reply = callLogind(bus.get(), managerPath, managerInterface, "ListSessions", noArguments, failure);
    if (!reply)
        return {std::nullopt, failure};
    std::vector<std::string> paths;
    int result = sd_bus_message_enter_container(reply.get(), 'a', "(susso)");
    while (result > 0) {
        const char* id = nullptr;
        std::uint32_t sessionUid = 0;
        const char* user = nullptr;
        const char* seat = nullptr;
        const char* path = nullptr;
        result = sd_bus_message_read(reply.get(), "(susso)", &id, &sessionUid, &user, &seat, &path);
        if (result > 0 && sessionUid == uid)
            paths.emplace_back(path);
    }
    if (result < 0)
        return {std::nullopt, fmt::format("unexpected answer from logind: {}", busErrorText(result))};
    for (const auto& path : paths) {
        const auto active = booleanProperty(bus.get(), path.c_str(), sessionInterface, "Active");
        const auto remote = booleanProperty(bus.get(), path.c_str(), sessionInterface, "Remote");
        // A session that ended between the two calls is simply not counted.
        if (active.value.value_or(false) && remote.value && !*remote.value)
            return {true, {}};
    }
    return {false, {}};
}

}  // namespace vistagon
