#pragma once

// What Platform's D-Bus clients share of sd-bus: owning pointers, failure texts, opening a bus and calling a method.

#include <cstdint>
#include <memory>
#include <string>

#include <systemd/sd-bus.h>

namespace vistagon::detail {

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct BusMessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using BusMessage = std::unique_ptr<sd_bus_message, BusMessageUnref>;

/// Why a bus call failed: the D-Bus error's name and text, or an empty name and the system's text of the errno.
struct BusFailure {
    std::string name;
    std::string message;
};

/// The system's text of a negative errno, as sd-bus returns them.
std::string errnoText(int negativeError);

/// Takes the name and text out of a filled error and frees it; describes the errno when the error is empty.
BusFailure takeBusFailure(sd_bus_error& error, int result);

enum class BusKind { system, session };

/// The system bus (`DBUS_SYSTEM_BUS_ADDRESS`, when set) or the user's session bus, with a limit on each method call
/// (`noCallTimeout`: none; 0: sd-bus's own, 25 s unless `SYSTEMD_BUS_TIMEOUT` says otherwise); null and the failure's
/// text when there is none.
Bus openBus(BusKind kind, std::uint64_t callTimeoutMicroseconds, std::string& failure);

/// The limit of a call that has none: it waits until it is answered or its peer leaves the bus.
inline constexpr std::uint64_t noCallTimeout = UINT64_MAX;

/// Calls one method and returns its reply; `append` appends the arguments to the request and returns sd-bus's
/// result. `timeoutMicroseconds` 0 takes the bus's limit. Null, with `failure` filled, when the call could not be made
/// or was answered with an error.
template <typename Append>
BusMessage callMethod(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member,
                      Append&& append, BusFailure& failure, std::uint64_t timeoutMicroseconds = 0) {
    sd_bus_message* rawRequest = nullptr;
    if (const int made = sd_bus_message_new_method_call(bus, &rawRequest, destination, path, interface, member);
        made < 0) {
        failure = {{}, errnoText(made)};
        return nullptr;
    }
    const BusMessage request(rawRequest);
    if (const int appended = append(request.get()); appended < 0) {
        failure = {{}, errnoText(appended)};
        return nullptr;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (const int called = sd_bus_call(bus, request.get(), timeoutMicroseconds, &error, &reply); called < 0) {
        failure = takeBusFailure(error, called);
        return nullptr;
    }
    return BusMessage(reply);
}

}  // namespace vistagon::detail
