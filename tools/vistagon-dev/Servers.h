#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the subcommands that run a server until interrupted share.
namespace vistagon::dev {

/// A TCP port from 1 to 65535 written in decimal digits only.
std::optional<int> portNumber(const std::string& text);

/// Runs `body` and turns what it throws into one line on standard error and exit status 1; `what` names the server
/// in the sentence of a system error ("The media server could not start: …").
int reportingFailures(const std::string& what, const std::function<int()>& body);

}  // namespace vistagon::dev
