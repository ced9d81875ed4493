/*
 * Puts a profile in front of a feature list: "MPEG_PS_PAL" and "DLNA.ORG_OP=01" give
 * "DLNA.ORG_PN=MPEG_PS_PAL;DLNA.ORG_OP=01".
 */
#include "VistagonServer/UPnP/DLNAFeatures.h"

namespace vistagon::upnp {

std::string profiledFeatures(std::string_view profile, std::string_view features) {
    std::string text = "DLNA.ORG_PN=";
    text += profile;
    text += ';';
    text += features;
    return text;
}

}  // namespace vistagon::upnp
