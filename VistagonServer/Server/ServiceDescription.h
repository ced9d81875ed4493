#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vistagon::server {

/// The service descriptions (SCPD documents) of the media server's two services, made from their action tables.
struct ServiceDescription {
    struct Argument {
        std::string_view name;
        std::string_view dataType;
        bool isInput = false;
    };

    struct Action {
        std::string_view name;
        std::vector<Argument> arguments;
    };

    static const std::vector<Action>& contentDirectoryActions();
    static const std::vector<Action>& connectionManagerActions();

    /// The description of a service with these actions, without XML declaration: every argument has its own state
    /// variable "A_ARG_TYPE_" and its name, listed by name in character-code order.
    static std::string xml(const std::vector<Action>& actions);

    /// The ContentDirectory's text, made on first use (from any thread) and kept for the process.
    static const std::string& contentDirectory();
    /// The ConnectionManager's text, made on first use (from any thread) and kept for the process.
    static const std::string& connectionManager();
};

}  // namespace vistagon::server
