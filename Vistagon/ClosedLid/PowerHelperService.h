#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace vistagon {

namespace asio = boost::asio;

/// The power helper's registration with the system's service manager.
class PowerHelperService {
public:
    enum class Status {
        notRegistered,     ///< not installed, and this process may install it
        enabled,           ///< installed: the service manager starts the helper on the first connection
        requiresApproval,  ///< not installed, and installing it needs root rights (the user's approval)
        notFound,          ///< the helper's unit files are missing from this installation
    };

    virtual ~PowerHelperService() = default;

    /// The registration state now.
    virtual Status status() const = 0;
    /// Registers the helper. Throws `UserError` when it cannot (the sentence says how to do it by hand).
    /// ("register" itself is a keyword of C++.)
    virtual void registerService() = 0;
    /// Unregisters the helper. Runs on the caller's executor; throws `UserError` when it cannot.
    virtual asio::awaitable<void> unregisterService() = 0;
};

std::string_view statusName(PowerHelperService::Status status);

}  // namespace vistagon
