#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

class ServiceBrowser;

/// The media server's search for the TVs it can play on, as the television model and the MCP tools ask for it.
class TelevisionSearch {
public:
    TelevisionSearch() = delete;

    /// How long the Cast receivers of the network are browsed for beside the UPnP search.
    static constexpr std::chrono::seconds castBrowseDuration{3};

    /// Gives found TVs the names the user chose for them.
    using Naming = std::function<std::vector<Television>(std::vector<Television>)>;

    /// The UPnP renderers that answer a search from `address` (this machine's IPv4 address), in the order
    /// discovery gives them, then, with `includeCast`, the Cast receivers a 3 s DNS-SD browse through `browser`
    /// (none: the system's Avahi) found meanwhile, in the order they were first seen; all named by `naming`. The
    /// renderers' hosts are remembered for the media server and one summary line is logged when it differs from the
    /// last. Throws `server::InvalidLocalAddress` for an address that is not dotted IPv4 or is 0.0.0.0, before
    /// anything is sent or browsed; a failing UPnP search is logged and thrown unchanged, the browse then cut short
    /// and its finds dropped. Runs on the caller's executor.
    static boost::asio::awaitable<std::vector<Television>> findTelevisions(std::string address, bool includeCast,
                                                                           Naming naming,
                                                                           Clock& clock = SystemClock::shared(),
                                                                           ServiceBrowser* browser = nullptr);
};

}  // namespace vistagon
