#pragma once

#include <string>

#include "Vistagon/Core/Settings/RemoteSettings.h"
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

/// A running phone remote with two phones: one that named itself `oddName`, and an iPad named on this computer
/// `tabletName`.
inline PhoneRemoteFacts remoteWithTwoPhones(const std::string& oddName, const std::string& tabletName) {
    PhoneRemoteFacts facts;
    facts.status = PhoneRemoteFacts::Status::on;
    facts.isEnabled = true;
    remote::RemoteDevice odd;
    odd.id = "odd";
    odd.name = oddName;
    remote::RemoteDevice tablet;
    tablet.id = "tablet";
    tablet.name = "iPad Pro";
    tablet.customName = tabletName;
    facts.devices = {odd, tablet};
    return facts;
}

}  // namespace vistagon::test
