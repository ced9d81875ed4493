#pragma once

#include <functional>
#include <sstream>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Platform/JsonCoding.h"

namespace vistagon {
class AppCore;
class TelevisionsModel;
}  // namespace vistagon

// The commands of `vistagon-dev model` that go through the front ends without a TV tile: the intents' actions, the
// media keys and the phone remote's handlers, as the core installed them.
namespace vistagon::dev {

/// "intent play FILE|continue|transport togglePause|stop|next|volume LEVEL|sleep MINUTES|end|off | key play|pause|
/// toggle|stop|skip SECONDS|seek SECONDS|previous|next | phone frame SECONDS ID|FILE|volumes|host"
extern const char* const frontEndHelp;

/// Runs `command` (the first word; `words` holds the rest of the line) when it is "intent", "key" or "phone":
/// prints its sentence or `IntentFailure`, what the key or handler did, and then the Now Playing item. False for any
/// other command. Throws `UserError` for malformed arguments.
boost::asio::awaitable<bool> performFrontEndCommand(const std::string& command, std::istringstream& words,
                                                    AppCore& core, TelevisionsModel& model,
                                                    const std::function<void(const JsonCoding::Json&)>& print);

}  // namespace vistagon::dev
