#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "Platform/AsyncExecutor.h"
#include "VistagonServer/Television/CastChannel.h"
#include "VistagonServer/Television/CastMedia.h"

namespace vistagon {

/// One conversation, as a Cast sender, with one receiver: the platform connection, the Default Media Receiver
/// (joined when it runs, launched otherwise), loading media, the media commands, volume and mute, and the latest
/// media status the receiver reported. Its state lives on a strand of its own; operations that wait for a reply
/// let other operations and incoming messages run meanwhile. Every operation resumes on the caller's executor and
/// throws the channel's errors (`CastError::timedOut`, `connectionClosed`, `CastConnectionError`…) unchanged.
class CastSession : public std::enable_shared_from_this<CastSession> {
public:
    static constexpr std::string_view defaultMediaReceiverAppID = "CC1AD845";

    /// A session over a new, unopened channel to `endpoint`; the receiver's key is pinned under `keyName`.
    static std::shared_ptr<CastSession> make(CastChannelSetup setup, CastEndpoint endpoint, std::string keyName);
    /// A session to a device: its endpoint, its key pinned under its Cast id.
    static std::shared_ptr<CastSession> make(CastChannelSetup setup, const CastDevice& device);
    /// Closes the channel.
    ~CastSession();

    /// Opens the channel, sends the platform CONNECT and starts feeding incoming messages to `handle`. Once.
    boost::asio::awaitable<void> connect();
    /// Stops the feeding and closes the channel; transport, media session and status stay as they were.
    void close();
    /// Whether the channel is still open.
    bool isConnected() const;
    /// The last media status the session read.
    std::optional<CastMediaStatus> currentStatus() const;

    /// Receiver status, then the volume in it; none when it carries none.
    boost::asio::awaitable<std::optional<CastVolume>> volume();
    /// Sets the level, clamped to 0…1; the reply is not examined.
    boost::asio::awaitable<void> setVolume(double level);
    boost::asio::awaitable<void> setMuted(bool muted);

    /// The transport id of the Default Media Receiver: the joined one, else the running one, else a launched one;
    /// sends the transport CONNECT when it joins. `CastError::launchFailed` when the answer names none.
    boost::asio::awaitable<std::string> ensureMediaReceiver();
    /// Joins the Default Media Receiver only if it already runs (another sender started it, or this process before
    /// its connection dropped) and asks what it plays; launches nothing. Whether it joined one.
    boost::asio::awaitable<bool> joinRunningMediaReceiver();

    /// Loads `media` from `startingAt` seconds and returns the receiver's status for it. `CastError::loadFailed` with
    /// the receiver's reason when it refuses.
    boost::asio::awaitable<CastMediaStatus> load(CastMedia media, double startingAt);
    /// A fresh media status; none (and nothing sent) before a transport is joined, or when the reply holds none.
    boost::asio::awaitable<std::optional<CastMediaStatus>> mediaStatus();

    /// The media commands. `CastError::noMediaSession` (nothing sent) before a media session is known;
    /// `CastError::loadFailed` when the receiver answers INVALID_REQUEST or LOAD_FAILED.
    boost::asio::awaitable<void> play();
    boost::asio::awaitable<void> pause();
    boost::asio::awaitable<void> stop();
    boost::asio::awaitable<void> seek(double seconds);
    /// `fields` first, then "type" and "mediaSessionId" over them.
    boost::asio::awaitable<void> sendMediaCommand(std::string command,
                                                  nlohmann::json fields = nlohmann::json::object());

    /// Takes in one incoming message that is not a reply: MEDIA_STATUS broadcasts and the joined application's
    /// CLOSE. Runs on the session's strand.
    void handle(const CastMessage& message);

    const CastChannel& channel() const { return *channel_; }

private:
    CastSession(CastChannelSetup setup, CastEndpoint endpoint, std::string keyName);

    boost::asio::awaitable<std::string> joinOrLaunch();
    boost::asio::awaitable<CastMediaStatus> loadOnStrand(CastMedia media, double startingAt);
    boost::asio::awaitable<std::optional<CastMediaStatus>> mediaStatusOnStrand();
    boost::asio::awaitable<void> commandOnStrand(std::string command, nlohmann::json fields);
    boost::asio::awaitable<bool> joinRunningOnStrand();
    std::string joinTransport(const std::string& transportID);
    void remember(const CastMediaStatus& status);
    static boost::asio::awaitable<void> watch(std::weak_ptr<CastSession> session, std::shared_ptr<CastChannel> channel);

    Strand strand_;
    std::shared_ptr<CastChannel> channel_;
    bool watching_ = false;

    // On the strand; `latestStatus_` is also read by `currentStatus` from anywhere.
    std::optional<std::string> transportID_;
    std::optional<std::int64_t> mediaSessionID_;
    mutable std::mutex statusMutex_;
    std::optional<CastMediaStatus> latestStatus_;
};

}  // namespace vistagon
