#pragma once

// The sd-bus helpers that Platform's bus calls share: owning handles, the system bus with a short call limit, and one
// method call on logind with its failure as text. Platform's sources only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <systemd/sd-bus.h>

namespace vistagon::detail {

inline constexpr const char* logindService = "org.freedesktop.login1";
inline constexpr const char* logindManagerPath = "/org/freedesktop/login1";
inline constexpr const char* logindManagerInterface = "org.freedesktop.login1.Manager";

// A hung logind must not keep a caller waiting for sd-bus's default of 25 s.
inline constexpr std::uint64_t busCallTimeoutMicroseconds = 5'000'000;

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct BusMessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using BusMessage = std::unique_ptr<sd_bus_message, BusMessageUnref>;

/// The text of a negative errno as sd-bus returns it.
std::string busErrorText(int negativeError);

/// The system bus (the one `DBUS_SYSTEM_BUS_ADDRESS` names, when set), or null with the failure in `failure`.
Bus openSystemBus(std::string& failure);

/// Takes the text out of a filled error, or describes the errno.
std::string takeBusFailure(sd_bus_error& error, int result);

/// Calls one method of logind at `path` and returns its reply, or null with the failure in `failure`; `append` adds
/// the arguments and returns sd-bus's result.
BusMessage callLogind(sd_bus* bus, const char* path, const char* interface, const char* member,
                      const std::function<int(sd_bus_message*)>& append, std::string& failure);

/// Takes an owned copy (close-on-exec) of a descriptor that a message holds; -1 with `failure` when it cannot.
int keepDescriptor(int borrowed, std::string& failure);

}  // namespace vistagon::detail
