#include "VistagonServer/Media/TelevisionCapabilities.h"

#include "Platform/Defaults.h"
#include "VistagonServer/Media/AudioCompatibility.h"

namespace vistagon {

TelevisionCapabilities TelevisionCapabilities::standard(Defaults& defaults) {
    return {AudioCompatibility::televisionsPlayDTS(defaults), false};
}

TelevisionCapabilities TelevisionCapabilities::of(const Resolver& resolver, const std::optional<std::string>& host) {
    if (resolver)
        return resolver(host);
    return standard(Defaults::standard());
}

}  // namespace vistagon
