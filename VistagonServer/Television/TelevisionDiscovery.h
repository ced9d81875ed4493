#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

/// Finds the UPnP renderers of the local network: an SSDP search, then every answering description read at once.
class TelevisionDiscovery {
public:
    TelevisionDiscovery() = delete;

    /// Descriptions downloaded at the same time; the others of a search wait for a free place. A network that
    /// answers with thousands of locations then costs no more than this many connections.
    static constexpr std::size_t concurrentDownloads = 64;

    /// A television and the URL of the description it was read from (what a look-up of one TV takes).
    struct Located {
        std::string descriptionURL;
        Television television;
    };

    /// The televisions of the renderers that answer an SSDP search from `interface` (the machine's IPv4 address;
    /// `address` also asks that one device directly): in the order the locations first answered, and within one
    /// description in its order, each control URL once (the earlier location wins). A location whose description
    /// cannot be had in time, is too large or offers no usable service contributes nothing. Throws what the
    /// search throws (SSDPSearch::search). Runs on the caller's executor; cancelling the caller ends the search and
    /// the downloads.
    static boost::asio::awaitable<std::vector<Television>>
    discover(std::string interface, std::optional<std::string> address = {}, Clock& clock = SystemClock::shared());
    /// `discover`, with the description URL of each television.
    static boost::asio::awaitable<std::vector<Located>> discoverLocated(std::string interface,
                                                                        std::optional<std::string> address = {},
                                                                        Clock& clock = SystemClock::shared());

    /// The televisions of downloaded descriptions, slot by slot in `locations` order (an empty slot adds none),
    /// without a second television of the same control URL.
    static std::vector<Television> collect(const std::vector<std::string>& locations,
                                           const std::vector<std::optional<std::string>>& descriptions);
    static std::vector<Located> collectLocated(const std::vector<std::string>& locations,
                                               const std::vector<std::optional<std::string>>& descriptions);

    /// The descriptions of `locations`, each in the slot of its location, at most `concurrentDownloads` at once.
    static boost::asio::awaitable<std::vector<std::optional<std::string>>> fetchAll(std::vector<std::string> locations,
                                                                                    Clock& clock);
};

}  // namespace vistagon
