#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

namespace vistagon {
class MainLoop;
}

// What the subcommands that run a server until interrupted share.
namespace vistagon::dev {

/// A TCP port from 1 to 65535 written in decimal digits only.
std::optional<int> portNumber(const std::string& text);

/// Runs `body` and turns what it throws into one line on `err` and exit status 1; `what` names the server in the
/// sentence of a system error ("The media server could not start: …").
int reportingFailures(const std::string& what, std::ostream& err, const std::function<int()>& body);

/// Runs `loop` until one of `signals` arrives, then runs `stop` on it and returns once that has ended.
void runUntilSignalled(MainLoop& loop, boost::asio::signal_set& signals,
                       std::function<boost::asio::awaitable<void>()> stop);

}  // namespace vistagon::dev
