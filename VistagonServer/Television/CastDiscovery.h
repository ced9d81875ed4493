#pragma once

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Platform/Clock.h"
#include "Platform/DnsSd/DnsSdService.h"
#include "VistagonServer/Television/CastDevice.h"

namespace vistagon {

class ServiceBrowser;

/// Finds Cast receivers by their DNS-SD announcements ("_googlecast._tcp" with the TXT keys "id", "fn" and "md").
class CastDiscovery {
public:
    CastDiscovery() = delete;

    /// Browses for `duration` on `clock` and returns the receivers present at its end, in the order they were first
    /// seen, each with the name, model and endpoint of its first sighting. Never throws: a network that cannot be
    /// browsed finds nothing. Cancelling the caller ends the browse at once with what was found. Runs on the
    /// caller's executor.
    static boost::asio::awaitable<std::vector<CastDevice>> browse(ServiceBrowser& browser, Clock::Duration duration,
                                                                  Clock& clock = SystemClock::shared());

    /// The devices of one complete result set, merged into `found`: devices no longer present leave, new ids are
    /// appended, known ones keep what they had. Results without an "id" (or with an empty one) are skipped.
    static void merge(std::vector<CastDevice>& found, const std::vector<ResolvedService>& results);
};

}  // namespace vistagon
