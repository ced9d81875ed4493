#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "Platform/Clock.h"
#include "VistagonServer/Television/CastDevice.h"
#include "VistagonServer/Television/CastMessage.h"

namespace vistagon {

class CastReceiverKeys;
class ServiceBrowser;

/// The namespaces of the Cast platform that the channel and the session speak.
namespace CastNamespace {
inline constexpr std::string_view heartbeat = "urn:x-cast:com.google.cast.tp.heartbeat";
inline constexpr std::string_view connection = "urn:x-cast:com.google.cast.tp.connection";
inline constexpr std::string_view receiver = "urn:x-cast:com.google.cast.receiver";
inline constexpr std::string_view media = "urn:x-cast:com.google.cast.media";
}  // namespace CastNamespace

/// The receiver platform's own endpoint, which answers the receiver namespace.
inline constexpr std::string_view castPlatformID = "receiver-0";

/// What every Cast channel of a process shares.
struct CastChannelSetup {
    /// Runs each channel's connection, heartbeat and time-outs (on a strand of its own).
    boost::asio::any_io_executor executor;
    /// Heartbeat, silence and request time-outs.
    Clock* clock = &SystemClock::shared();
    /// Where receivers' public keys are pinned on first use; must outlive the channels.
    CastReceiverKeys* keys = nullptr;
    /// Resolves receivers given as DNS-SD services; none: only host-and-port endpoints can be opened.
    ServiceBrowser* browser = nullptr;
};

/// The TLS connection to one Cast receiver: framed messages, heartbeat, replies matched to requests by
/// "requestId", and every other message handed on through `nextEvent`. Made per connection and never reopened once
/// closed. Every member may be called from any thread; destroying the channel closes it.
class CastChannel {
public:
    /// A channel to `endpoint`, not yet open. The receiver's key is pinned under `keyName` (its Cast id).
    CastChannel(CastChannelSetup setup, CastEndpoint endpoint, std::string keyName);
    ~CastChannel();
    CastChannel(const CastChannel&) = delete;
    CastChannel& operator=(const CastChannel&) = delete;

    /// Resolves the endpoint, connects (5 s for TCP), shakes hands and checks the receiver's key; then starts
    /// reading and the heartbeat. Call once. Throws `CastConnectionError` (and closes the channel) when the receiver
    /// cannot be reached, `CastKeyChanged` when it presents another key than the pinned one, and
    /// `CastError::connectionClosed` when the channel was closed meanwhile. Resumes on the caller's executor;
    /// cancelling the caller closes the channel.
    boost::asio::awaitable<void> open();

    /// Sends one message from "sender-0" with `payload` as compact JSON (sorted keys), returning once it is queued
    /// (frames go out whole, in the order they were queued). Throws `CastError::connectionClosed` on a closed
    /// channel.
    void send(std::string_view namespace_, std::string destination, nlohmann::json payload);

    /// Sends `payload` with the channel's next "requestId" (1, 2, 3…, replacing any the caller put there) and
    /// returns the reply that carries it. Throws `CastError::timedOut` after `timeout` on the channel's clock
    /// (a later reply goes to the events) and `CastError::connectionClosed` when the channel is or gets closed.
    /// Resumes on the caller's executor; cancelling the caller abandons the request.
    boost::asio::awaitable<CastMessage> request(std::string_view namespace_, std::string destination,
                                                nlohmann::json payload, Clock::Duration timeout);

    /// The next received message that is neither a heartbeat, a matched reply, nor the receiver's CLOSE; none once
    /// the channel has closed and the messages before have been taken. For one reader at a time.
    boost::asio::awaitable<std::optional<CastMessage>> nextEvent();

    bool isClosed() const;
    /// Closes the connection, fails every waiting request with `connectionClosed` and ends the events. Any number of
    /// times, from anywhere.
    void close();

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace vistagon
