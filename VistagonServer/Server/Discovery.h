#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "Platform/Clock.h"
#include "VistagonServer/Server/SSDPMessages.h"

namespace vistagon::server {

/// Makes the media server findable by SSDP: answers the M-SEARCH requests that reach UDP port 1900 (where it
/// has joined 239.255.255.250) and multicasts one "ssdp:alive" NOTIFY per target 1 s after creation and then
/// every 60 s. It works until it is stopped or destroyed; stopping sends no byebye.
class Discovery {
public:
    /// Opens the SSDP socket (bound to port 1900 on every address, shared with other SSDP programs through
    /// SO_REUSEADDR and SO_REUSEPORT), joins the group on the interface of `address` (the server's IPv4 address
    /// in dotted decimal, which multicasts also leave from and every datagram is sent from) and starts answering
    /// and announcing on a strand of `executor`. `clock` times the announcements; it must outlive the executor's
    /// work.
    /// Throws std::system_error with a POSIX error code when the socket cannot be set up (EINVAL for an address
    /// that is not dotted-decimal IPv4); nothing stays open then.
    Discovery(asio::any_io_executor executor, Clock& clock, const std::string& address,
              ssdp::Advertisement advertisement);
    /// Stops; see `stop`.
    ~Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    /// Nothing is answered or announced once this returns; the socket closes on the strand soon after.
    /// Callable from any thread, more than once.
    void stop();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace vistagon::server
