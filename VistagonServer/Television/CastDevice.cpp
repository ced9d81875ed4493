/*
 * Builds the endpoint of a receiver known only by its service name, and reads that name back from
 * a device.
 */
#include "VistagonServer/Television/CastDevice.h"

#include <utility>

namespace vistagon {

CastEndpoint CastDevice::service(std::string name) {
    return ServiceInstance{std::move(name), std::string(serviceType), "local", 0};
}

std::optional<std::string> CastDevice::serviceName() const {
    if (const auto* instance = std::get_if<ServiceInstance>(&endpoint))
        return instance->name;
    return std::nullopt;
}

}  // namespace vistagon
