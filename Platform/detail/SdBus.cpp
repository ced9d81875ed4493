#include "Platform/detail/SdBus.h"

#include <cstring>

#include <fmt/format.h>

namespace vistagon::detail {

std::string errnoText(int negativeError) { return std::strerror(-negativeError); }

BusFailure takeBusFailure(sd_bus_error& error, int result) {
    BusFailure failure{error.name != nullptr ? error.name : "",
                       error.message != nullptr ? error.message : errnoText(result)};
    sd_bus_error_free(&error);
    return failure;
}

Bus openBus(BusKind kind, std::uint64_t callTimeoutMicroseconds, std::string& failure) {
    sd_bus* bus = nullptr;
    const bool system = kind == BusKind::system;
    if (const int result = system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus); result < 0) {
        failure = fmt::format("no {} bus: {}", system ? "system" : "session", errnoText(result));
        return nullptr;
    }
    if (callTimeoutMicroseconds != 0)
        sd_bus_set_method_call_timeout(bus, callTimeoutMicroseconds);
    return Bus(bus);
}

}  // namespace vistagon::detail
