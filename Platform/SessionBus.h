#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vistagon {

/// A client's connection to the user's session bus (the one `DBUS_SESSION_BUS_ADDRESS` names, else the user's runtime
/// folder's), for a short-lived program such as the command line's intents: blocking method calls that never throw.
/// Used on one thread at a time.
class SessionBus {
public:
    /// One argument of a call: a string "s", an "i", a "u", a list of strings "as", or a map "a{sv}" whose values
    /// are strings.
    using Argument = std::variant<std::string, std::int32_t, std::uint32_t, std::vector<std::string>,
                                  std::map<std::string, std::string>>;

    /// Why there is no answer: the D-Bus error's name and text ("org.freedesktop.DBus.Error.ServiceUnknown", …), or
    /// an empty name and the system's text when no bus error came (no bus, a connection that broke).
    struct Failure {
        std::string name;
        std::string message;
        bool operator==(const Failure&) const = default;
    };

    struct Call {
        std::string destination;
        std::string path;
        std::string interface;
        std::string member;
        std::vector<Argument> arguments = {};
        /// Absent: no limit; the call waits until it is answered or until the peer leaves the bus, which the bus
        /// answers with "org.freedesktop.DBus.Error.NoReply".
        std::optional<std::chrono::milliseconds> timeout = std::nullopt;
    };

    /// The reply's values in order, as JSON: strings, numbers and booleans as they are; arrays and structures as
    /// arrays; dictionaries as objects (their keys written as text); a variant as its value.
    using Reply = std::variant<nlohmann::json, Failure>;

    /// Connects; `connected` tells whether that worked, `failure` why not.
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool connected() const;
    const Failure& failure() const { return failure_; }

    /// Sends the call and waits for its answer; the bus starts an activatable destination that does not run.
    Reply call(const Call& call);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
    Failure failure_;
};

}  // namespace vistagon
