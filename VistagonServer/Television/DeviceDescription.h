#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

/// A UPnP device description read as televisions: every AVTransport service with a usable control URL on the
/// description's own host becomes one, named after its device element, with that service list's RenderingControl.
class DeviceDescription {
public:
    DeviceDescription() = delete;

    /// A description is held whole, so a longer one is not read.
    static constexpr std::size_t sizeLimit = 262'144;
    /// The longest single wait on the network during a download.
    static constexpr std::chrono::seconds requestTimeout{4};
    /// The longest a whole download may take.
    static constexpr std::chrono::seconds downloadLimit{5};

    /// The televisions of `bytes`, in document order, with URLs resolved against `baseURL` (the URL the bytes came
    /// from; the description's URLBase is not read). Empty for anything that is not XML or offers no usable
    /// AVTransport service. Never throws.
    static std::vector<Television> parse(std::string_view bytes, std::string_view baseURL);

    /// The description at `url`: the body of a 200 answer of at most `sizeLimit` bytes that arrived within
    /// `downloadLimit` on `clock`; nothing on any failure (no answer, another status, too large, too slow,
    /// cancelled). Runs on the caller's executor; cancelling the caller ends the download. Never throws.
    static boost::asio::awaitable<std::optional<std::string>> fetch(std::string url,
                                                                    Clock& clock = SystemClock::shared());

    /// The first television the description at `url` yields. Throws the `notFound` TelevisionError when it cannot
    /// be fetched or yields none. Runs on the caller's executor.
    static boost::asio::awaitable<Television> lookup(std::string url, Clock& clock = SystemClock::shared());
};

}  // namespace vistagon
