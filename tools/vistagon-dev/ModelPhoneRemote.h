#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Platform/JsonCoding.h"
#include "Vistagon/Core/Subscription.h"

namespace vistagon {
class Defaults;
class PhoneRemote;
}  // namespace vistagon

// The phone remote of `vistagon-dev model --phone-remote`: the terminal stands in for the pairing sheet.
namespace vistagon::dev {

/// "pair yes [NAME]|no|open"
extern const char* const phoneRemoteHelp;

/// Turns the core's phone remote on for the session (the setting is put back at the end), shows each invitation as a
/// JSON line with its QR code drawn on `terminal`, asks about each phone that wants to pair and prints every state
/// pushed to the phones. Lives on the model's executor.
class PhoneRemoteConsole {
public:
    /// Before the core installs the phone's handlers: they start the remote when the setting is on.
    PhoneRemoteConsole(PhoneRemote& remote, boost::asio::any_io_executor main, std::shared_ptr<Defaults> defaults,
                       std::function<void(const JsonCoding::Json&)> print, std::ostream& terminal);
    ~PhoneRemoteConsole();
    PhoneRemoteConsole(const PhoneRemoteConsole&) = delete;
    PhoneRemoteConsole& operator=(const PhoneRemoteConsole&) = delete;

    /// After the handlers were installed: invitations name `host`.
    void follow(std::string host);
    /// Runs "pair …" (`words` after the command); false for another command.
    boost::asio::awaitable<bool> perform(const std::string& command, std::istringstream& words);
    /// Stops the remote and puts the setting back.
    boost::asio::awaitable<void> stop();

private:
    void changed(std::string_view field);

    PhoneRemote& remote_;
    boost::asio::any_io_executor main_;
    std::shared_ptr<Defaults> defaults_;
    std::function<void(const JsonCoding::Json&)> print_;
    std::ostream& terminal_;
    std::optional<bool> previousSetting_;
    Subscription following_;
};

}  // namespace vistagon::dev
