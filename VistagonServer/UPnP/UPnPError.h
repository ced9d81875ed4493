#pragma once

#include <string_view>

namespace vistagon::upnp {

/// A UPnP error as a control fault carries it: the code and its fixed description. Codes from 700 on mean
/// something else in each service, so each is named after what its service says.
struct UPnPError {
    int code = 0;
    std::string_view description;

    static constexpr UPnPError invalidAction() { return {401, "Invalid Action"}; }
    static constexpr UPnPError invalidArgs() { return {402, "Invalid Args"}; }
    static constexpr UPnPError actionFailed() { return {501, "Action Failed"}; }
    // ContentDirectory.
    static constexpr UPnPError noSuchObject() { return {701, "No Such Object"}; }
    static constexpr UPnPError noSuchContainer() { return {710, "No Such Container"}; }
    // AVTransport.
    static constexpr UPnPError transitionNotAvailable() { return {701, "Transition not available"}; }
    static constexpr UPnPError illegalSeekTarget() { return {711, "Illegal seek target"}; }
};

}  // namespace vistagon::upnp
