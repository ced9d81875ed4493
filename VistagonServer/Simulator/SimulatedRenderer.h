#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VistagonServer/Television/SOAPTransport.h"

namespace vistagon {

/// A renderer in memory: answers the AVTransport actions the way a UPnP renderer would, without a network, and
/// records every action it received. Hand it to a `Television` (`Television::simulated`) so the control and
/// playback code run against it unchanged. Shared by its creator and every television holding it; any number of
/// tasks may send at once.
class SimulatedRenderer final : public SOAPTransport {
public:
    /// `playing` starts it "PLAYING", else "PAUSED_PLAYBACK"; `position` and `duration` in whole seconds;
    /// `media` is reported as the track URI; actions named in `failing` are answered 500.
    SimulatedRenderer(bool playing, std::int64_t position, std::int64_t duration, std::string media,
                      std::set<std::string> failing = {});

    /// Every action received, in arrival order, failed ones included.
    std::vector<std::string> loggedActions() const;
    /// The position "GetPositionInfo" reports; only "Seek" moves it.
    std::int64_t reportedPosition() const;
    /// "PLAYING", "PAUSED_PLAYBACK" or "STOPPED".
    std::string transportState() const;

    /// Answers at once on the caller's executor and never throws: unknown actions, malformed bodies and missing
    /// headers are answered 200.
    boost::asio::awaitable<SOAPResponse> send(SOAPRequest request) override;

    /// The action a SOAPAction value names: the last "#"-separated piece, less its final character (the closing
    /// quote of a standard value).
    static std::string actionName(const std::optional<std::string_view>& soapAction);

private:
    /// The inner text of the response element, or nothing for a failure; under the lock.
    std::optional<std::string> handle(const std::string& action, const std::string& body);

    mutable std::mutex mutex_;
    std::string state_;
    std::int64_t position_;
    const std::int64_t duration_;
    std::vector<std::string> actionLog_;
    const std::set<std::string> failing_;
    const std::string media_;
};

}  // namespace vistagon
