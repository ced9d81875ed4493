#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"

namespace vistagon {

/// The control point's SSDP search for TVs: one M-SEARCH per target from the machine's own address, then the
/// description URLs (LOCATION) of the devices that answer within the listening window.
class SSDPSearch {
public:
    SSDPSearch() = delete;

    /// Answers are read for this long after the last request went out.
    static constexpr std::chrono::seconds listeningWindow{3};
    /// An answer longer than this is taken as cut short and not read.
    static constexpr std::size_t datagramLimit = 8192;

    /// Sends the M-SEARCH requests from a UDP socket bound to `interface` (the machine's IPv4 address, dotted) on a
    /// free port, with multicast leaving through that interface and looped back (renderers on this machine answer
    /// too); when `address` is given each request also goes to that address alone first. Returns the acceptable
    /// LOCATION URLs (`acceptedLocation`) in order of first arrival, without repeats, once `listeningWindow` has
    /// passed on `clock`. Throws the `invalidAddress` TelevisionError for an `address` that is not a dotted IPv4
    /// address before any socket opens, and std::system_error with a POSIX code when the socket cannot be set up
    /// (EIO, or the failing bind's own). Runs on the caller's executor and blocks no thread; cancelling the caller
    /// closes the socket and ends the search with `operation_aborted`.
    static boost::asio::awaitable<std::vector<std::string>>
    search(std::optional<std::string> address, std::string interface, Clock& clock = SystemClock::shared());

    /// The LOCATION that an answer from `sender` (dotted IPv4) contributes: its first location line's value when it
    /// is an "http" URL (the scheme as written) whose host is the sender itself, and, when `address` is given, that
    /// address too. Nothing for anything else: a location on another host or by name, "https", lines ended by LF
    /// alone, no location line.
    static std::optional<std::string> acceptedLocation(std::string_view datagram, std::string_view sender,
                                                       const std::optional<std::string>& address);
};

}  // namespace vistagon
