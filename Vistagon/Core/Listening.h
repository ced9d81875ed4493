#pragma once

#include <memory>

#include "RemoteProtocol/ListeningSession.h"

namespace vistagon {

/// One TV's sound played on this computer: its session, the session's status and the delay in seconds.
struct Listening {
    std::shared_ptr<remote::ListeningSession> session;
    remote::ListeningSession::Status status = remote::ListeningSession::Status::syncing;
    double delay = 0;
};

}  // namespace vistagon
