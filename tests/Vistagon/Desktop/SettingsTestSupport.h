#pragma once

#include <string>

#include "VistagonServer/Television/Television.h"

namespace vistagon::test {

/// A Samsung TV at 10.77.0.2 whose model says it plays 4K but not DTS.
inline Television livingRoomTelevision() {
    Television made;
    made.deviceName = "[TV] Samsung 7 Series (55)";
    made.controlURL = "http://10.77.0.2:9197/upnp/control/AVTransport1";
    made.service = std::string(Television::avTransportService);
    made.udn = "uuid:tv-1";
    made.model = "UE55TU7000";
    return made;
}

}  // namespace vistagon::test
