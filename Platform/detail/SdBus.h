#pragma once

// The sd-bus helpers that Platform's bus clients share: owning handles, opening a bus with a call limit, one method
// call with its failure, and logind's names. Platform's sources only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <systemd/sd-bus.h>

namespace vistagon::detail {

inline constexpr const char* logindService = "org.freedesktop.login1";
inline constexpr const char* logindManagerPath = "/org/freedesktop/login1";
inline constexpr const char* logindManagerInterface = "org.freedesktop.login1.Manager";

// A hung peer must not keep a caller waiting for sd-bus's default of 25 s.
inline constexpr std::uint64_t busCallTimeoutMicroseconds = 5'000'000;

/// The limit of a call that has none: it waits until it is answered or its peer leaves the bus.
inline constexpr std::uint64_t noCallTimeout = UINT64_MAX;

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

/// The text of a negative errno as sd-bus returns it.
std::string busErrorText(int negativeError);

/// Takes the name and text out of a filled error and frees it; describes the errno when the error is empty.
BusFailure takeBusFailure(sd_bus_error& error, int result);

enum class BusKind { system, session };

/// The system bus (the one `DBUS_SYSTEM_BUS_ADDRESS` names, when set) or the user's session bus, with a limit on
/// each method call (`noCallTimeout`: none; 0: sd-bus's own, 25 s unless `SYSTEMD_BUS_TIMEOUT` says otherwise); null
/// with the failure in `failure` when there is none.
Bus openBus(BusKind kind, std::string& failure, std::uint64_t callTimeoutMicroseconds = busCallTimeoutMicroseconds);

/// Calls one method and returns its reply; `append` adds the arguments and returns sd-bus's result.
/// `timeoutMicroseconds` 0 takes the bus's limit. Null, with `failure` filled, when the call could not be made or was
/// answered with an error.
BusMessage callMethod(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member,
                      const std::function<int(sd_bus_message*)>& append, BusFailure& failure,
                      std::uint64_t timeoutMicroseconds = 0);

/// Takes an owned copy (close-on-exec) of a descriptor that a message holds; -1 with `failure` when it cannot.
int keepDescriptor(int borrowed, std::string& failure);

}  // namespace vistagon::detail
