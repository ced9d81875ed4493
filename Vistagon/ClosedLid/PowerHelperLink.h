#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace vistagon {

namespace asio = boost::asio;

/// The messaging link to the running power helper. Every call gives up after 5 s; an absent result means that no
/// usable answer came (the helper was unreachable or silent), never an error.
class PowerHelperLink {
public:
    virtual ~PowerHelperLink() = default;

    /// Called on the main executor each time the connection to the helper breaks while open.
    std::function<void()> onInterruption;

    /// The helper's protocol version. Runs on the main executor.
    virtual asio::awaitable<std::optional<std::int64_t>> version() = 0;
    /// Asks the helper to keep the machine awake; whether system sleep is off. Runs on the main executor.
    virtual asio::awaitable<std::optional<bool>> hold() = 0;
    /// Asks the helper to stop keeping the machine awake; true once it answered. Runs on the main executor.
    virtual asio::awaitable<std::optional<bool>> release() = 0;
};

}  // namespace vistagon
