/*
 * Runs a sender's conversation with one Cast receiver over a CastChannel. connect opens the
 * channel, greets the platform and starts watch, which passes incoming messages to handle. Media
 * operations run on the strand through runOn and share two ids: the transport, set by joining or
 * launching the media receiver, and the media session, learned from status messages. Commands need
 * both, so a load or a join of something already playing has to come before them. A CLOSE clears
 * both ids, and the next load joins again.
 */
#include "VistagonServer/Television/CastSession.h"

#include <algorithm>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "VistagonServer/Television/CastError.h"

namespace vistagon {

namespace asio = boost::asio;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr Clock::Duration statusTimeout = 10s;
constexpr Clock::Duration launchTimeout = 20s;
// This covers only the LOAD request. A load that must first ask for the status and launch the
// receiver can spend 10 + 20 + 30 = 60 seconds in its three requests.
constexpr Clock::Duration loadTimeout = 30s;
constexpr Clock::Duration commandTimeout = 10s;

// The result points into the given object, so that object must outlive it. Null stands for an
// empty optional, a value that is not an object, and an absent key alike.
const Json* member(const std::optional<Json>& object, std::string_view key) {
    if (!object || !object->is_object())
        return nullptr;
    const auto found = object->find(key);
    return found == object->end() ? nullptr : &*found;
}

// The Default Media Receiver's entry in a receiver status: the first application whose "appId" is its id.
std::optional<Json> defaultMediaReceiverApp(const std::optional<Json>& message) {
    // The expected shape is an object "status" holding an array "applications"; a reply of any
    // other shape counts as the application not running.
    const auto* status = member(message, "status");
    if (!status || !status->is_object())
        return std::nullopt;
    const auto applications = status->find("applications");
    if (applications == status->end() || !applications->is_array())
        return std::nullopt;
    // A malformed entry is passed over, so it cannot hide a good one behind it.
    for (const auto& application : *applications) {
        if (!application.is_object())
            continue;
        const auto appID = application.find("appId");
        if (appID != application.end() && appID->is_string()
            && appID->get<std::string>() == CastSession::defaultMediaReceiverAppID)
            return application;
    }
    return std::nullopt;
}

// Accepts an empty optional, so the result of defaultMediaReceiverApp can be passed in directly.
std::optional<std::string> transportOf(const std::optional<Json>& application) {
    const auto* transport = member(application, "transportId");
    if (!transport || !transport->is_string())
        return std::nullopt;
    return transport->get<std::string>();
}

// "reason" when it is a text, else "type", else "unknown".
std::string failureReason(const std::optional<Json>& reply) {
    // {"type": "LOAD_FAILED"} gives "LOAD_FAILED", while the same reply with "reason": "X" gives
    // "X".
    if (const auto* reason = member(reply, "reason"); reason && reason->is_string())
        return reason->get<std::string>();
    return CastMessage::typeIn(reply).value_or("unknown");
}

}  // namespace

// The strand takes its executor from setup before setup is moved into the channel. This depends on
// strand_ being declared ahead of channel_, since members are initialised in declaration order.
CastSession::CastSession(CastChannelSetup setup, CastEndpoint endpoint, std::string keyName)
    : strand_(makeStrand(setup.executor)),
      channel_(std::make_shared<CastChannel>(std::move(setup), std::move(endpoint), std::move(keyName))) {}

// The constructor is private, so std::make_shared could not call it. The session must be owned by
// a shared_ptr because connect hands out weak_from_this.
std::shared_ptr<CastSession> CastSession::make(CastChannelSetup setup, CastEndpoint endpoint, std::string keyName) {
    return std::shared_ptr<CastSession>(new CastSession(std::move(setup), std::move(endpoint), std::move(keyName)));
}

std::shared_ptr<CastSession> CastSession::make(CastChannelSetup setup, const CastDevice& device) {
    return make(std::move(setup), device.endpoint, device.id);
}

// The watch coroutine holds the channel but not the session, so the session can be destroyed while
// it still waits; closing here is what lets the stream end.
CastSession::~CastSession() { channel_->close(); }

asio::awaitable<void> CastSession::connect() {
    co_await channel_->open();
    channel_->send(CastNamespace::connection, std::string(castPlatformID), Json{{"type", "CONNECT"}});
    // A second reader would compete with the first for the same events, so watch is started once
    // and the flag is never reset. It is spawned on the strand because handle changes the ids kept
    // there.
    if (!watching_) {
        watching_ = true;
        asio::co_spawn(strand_, watch(weak_from_this(), channel_), asio::detached);
    }
}

// Static, with its arguments by value, so the coroutine never depends on a session that may be
// gone. The session is locked only while one message is handled, not across the wait, so watching
// does not keep it alive.
asio::awaitable<void> CastSession::watch(std::weak_ptr<CastSession> session, std::shared_ptr<CastChannel> channel) {
    for (;;) {
        std::optional<CastMessage> message;
        try {
            message = co_await channel->nextEvent();
        } catch (const std::exception&) {
            // A channel error ends the feeding just as the end of the stream does.
            co_return;
        }
        if (!message)
            co_return;
        // A released session drops what still arrives; the stream is drained until it ends.
        if (const auto alive = session.lock())
            alive->handle(*message);
    }
}

void CastSession::close() { channel_->close(); }

bool CastSession::isConnected() const { return !channel_->isClosed(); }

std::optional<CastMediaStatus> CastSession::currentStatus() const {
    const std::lock_guard guard(statusMutex_);
    return latestStatus_;
}

// Writers are on the strand, but currentStatus may be called from any thread, hence the mutex.
void CastSession::remember(const CastMediaStatus& status) {
    const std::lock_guard guard(statusMutex_);
    latestStatus_ = status;
}

// Parses the payload once for both the type and the status. A payload without a type leaves an
// empty optional, which equals neither text below, so the message is ignored. A MEDIA_STATUS with
// no usable entry keeps the previous status and media session.
void CastSession::handle(const CastMessage& message) {
    const auto json = message.json();
    const auto type = CastMessage::typeIn(json);
    if (message.namespace_ == CastNamespace::media && type == "MEDIA_STATUS") {
        if (const auto status = CastMediaStatus::first(json)) {
            remember(*status);
            mediaSessionID_ = status->mediaSessionID;
        }
    } else if (message.namespace_ == CastNamespace::connection && type == "CLOSE") {
        // Both ids belong to the application that went away; keeping them would address later
        // requests to a closed transport. latestStatus_ stays, so currentStatus still gives the
        // last known state.
        transportID_.reset();
        mediaSessionID_.reset();
    }
}

// Volume belongs to the platform, not to an application, so neither id is needed and the call does
// not go through the strand.
asio::awaitable<std::optional<CastVolume>> CastSession::volume() {
    auto asking = channel_->request(CastNamespace::receiver, std::string(castPlatformID), Json{{"type", "GET_STATUS"}},
                                    statusTimeout);
    const auto reply = co_await std::move(asking);
    co_return CastVolume::fromReceiverStatus(reply.json());
}

asio::awaitable<void> CastSession::setVolume(double level) {
    // 1.4 is sent as 1.0 and -0.2 as 0.0. The request names only the level, as setMuted names only
    // the mute flag.
    const auto clamped = std::clamp(level, 0.0, 1.0);
    auto asking = channel_->request(CastNamespace::receiver, std::string(castPlatformID),
                                    Json{{"type", "SET_VOLUME"}, {"volume", {{"level", clamped}}}}, statusTimeout);
    co_await std::move(asking);
}

asio::awaitable<void> CastSession::setMuted(bool muted) {
    auto asking = channel_->request(CastNamespace::receiver, std::string(castPlatformID),
                                    Json{{"type", "SET_VOLUME"}, {"volume", {{"muted", muted}}}}, statusTimeout);
    co_await std::move(asking);
}

// Must run on the strand. The CONNECT goes out before the id is stored, so no media request can
// use the transport ahead of it, and if sending throws the session remains unjoined.
std::string CastSession::joinTransport(const std::string& transportID) {
    channel_->send(CastNamespace::connection, transportID, Json{{"type", "CONNECT"}});
    transportID_ = transportID;
    return transportID;
}

// Uses the joined transport if there is one, then asks for the receiver status, and launches only
// when that reply does not list the application. json always holds the latest reply, so the test
// after it covers both paths.
asio::awaitable<std::string> CastSession::joinOrLaunch() {
    if (transportID_)
        co_return *transportID_;
    auto asking = channel_->request(CastNamespace::receiver, std::string(castPlatformID), Json{{"type", "GET_STATUS"}},
                                    statusTimeout);
    auto json = (co_await std::move(asking)).json();
    if (!defaultMediaReceiverApp(json)) {
        auto launching = channel_->request(CastNamespace::receiver, std::string(castPlatformID),
                                           Json{{"type", "LAUNCH"}, {"appId", std::string(defaultMediaReceiverAppID)}},
                                           launchTimeout);
        json = (co_await std::move(launching)).json();
    }
    // A refused launch arrives as a reply of another type, and a status may lack the application
    // or its transport id; each of these ends in launchFailed.
    const auto transport = transportOf(defaultMediaReceiverApp(json));
    if (CastMessage::typeIn(json) != "RECEIVER_STATUS" || !transport)
        throw CastError::launchFailed();
    // Another operation may have joined while this one waited.
    if (transportID_)
        co_return *transportID_;
    // No co_await lies between the check above and this join, so on the strand two operations
    // cannot both connect.
    co_return joinTransport(*transport);
}

asio::awaitable<std::string> CastSession::ensureMediaReceiver() {
    // An awaitable does not start until it is awaited, so the body, including its first look at
    // transportID_, runs on the strand.
    auto joining = joinOrLaunch();
    co_return co_await runOn(strand_, std::move(joining));
}

// Follows joinOrLaunch without the launch: when the application is not running it returns false
// and leaves the session as it was.
asio::awaitable<bool> CastSession::joinRunningOnStrand() {
    if (!transportID_) {
        auto asking = channel_->request(CastNamespace::receiver, std::string(castPlatformID),
                                        Json{{"type", "GET_STATUS"}}, statusTimeout);
        const auto json = (co_await std::move(asking)).json();
        const auto transport = transportOf(defaultMediaReceiverApp(json));
        if (CastMessage::typeIn(json) != "RECEIVER_STATUS" || !transport)
            co_return false;
        // Looks again because another operation may have joined during the wait; a second CONNECT
        // is then not sent.
        if (!transportID_)
            joinTransport(*transport);
    }
    // Reading the status fills in mediaSessionID_, which lets play, pause and the rest act on
    // media this session did not load. The result is not used: the answer is true even when
    // nothing is playing.
    auto reading = mediaStatusOnStrand();
    co_await std::move(reading);
    co_return true;
}

asio::awaitable<bool> CastSession::joinRunningMediaReceiver() {
    auto joining = joinRunningOnStrand();
    co_return co_await runOn(strand_, std::move(joining));
}

// The media is taken by value so that it lives in the coroutine through the waits for joining and
// loading.
asio::awaitable<CastMediaStatus> CastSession::loadOnStrand(CastMedia media, double startingAt) {
    auto joining = joinOrLaunch();
    const auto transport = co_await std::move(joining);
    auto loading = channel_->request(CastNamespace::media, transport, media.loadPayload(startingAt), loadTimeout);
    const auto json = (co_await std::move(loading)).json();
    if (CastMessage::typeIn(json) == "MEDIA_STATUS") {
        // A MEDIA_STATUS without a usable entry falls through to the throw below, where the reason
        // becomes "MEDIA_STATUS" unless the reply carries a "reason".
        if (const auto status = CastMediaStatus::first(json)) {
            mediaSessionID_ = status->mediaSessionID;
            remember(*status);
            co_return *status;
        }
    }
    throw CastError::loadFailed(failureReason(json));
}

asio::awaitable<CastMediaStatus> CastSession::load(CastMedia media, double startingAt) {
    auto loading = loadOnStrand(std::move(media), startingAt);
    co_return co_await runOn(strand_, std::move(loading));
}

asio::awaitable<std::optional<CastMediaStatus>> CastSession::mediaStatusOnStrand() {
    if (!transportID_)
        co_return std::nullopt;
    auto asking = channel_->request(CastNamespace::media, *transportID_, Json{{"type", "GET_STATUS"}}, statusTimeout);
    const auto status = CastMediaStatus::first((co_await std::move(asking)).json());
    // An empty reply leaves the earlier status and media session in place, though the caller gets
    // none.
    if (status) {
        remember(*status);
        mediaSessionID_ = status->mediaSessionID;
    }
    co_return status;
}

asio::awaitable<std::optional<CastMediaStatus>> CastSession::mediaStatus() {
    auto reading = mediaStatusOnStrand();
    co_return co_await runOn(strand_, std::move(reading));
}

asio::awaitable<void> CastSession::commandOnStrand(std::string command, Json fields) {
    if (!transportID_ || !mediaSessionID_)
        throw CastError::noMediaSession();
    // Setting a named member on an array or a text would throw, so anything but an object is
    // replaced by an empty one.
    if (!fields.is_object())
        fields = Json::object();
    // Set after the caller's fields so that neither can be overridden. A seek to 90 in session 7
    // carries "currentTime" 90, "resumeState", "type" "SEEK" and "mediaSessionId" 7.
    fields["type"] = command;
    fields["mediaSessionId"] = *mediaSessionID_;
    // Both ids are read before the wait, because a CLOSE handled meanwhile may reset them.
    auto asking = channel_->request(CastNamespace::media, *transportID_, std::move(fields), commandTimeout);
    const auto json = (co_await std::move(asking)).json();
    // A status in the reply is remembered before the refusal test, and it does not change
    // mediaSessionID_.
    if (const auto status = CastMediaStatus::first(json))
        remember(*status);
    if (const auto type = CastMessage::typeIn(json); type == "INVALID_REQUEST" || type == "LOAD_FAILED")
        throw CastError::loadFailed(failureReason(json));
}

asio::awaitable<void> CastSession::sendMediaCommand(std::string command, Json fields) {
    auto sending = commandOnStrand(std::move(command), std::move(fields));
    co_await runOn(strand_, std::move(sending));
}

// These are plain functions that pass on the awaitable of sendMediaCommand. It refers to the
// session, so the caller must keep the session alive until it completes.
asio::awaitable<void> CastSession::play() { return sendMediaCommand("PLAY"); }
asio::awaitable<void> CastSession::pause() { return sendMediaCommand("PAUSE"); }
asio::awaitable<void> CastSession::stop() { return sendMediaCommand("STOP"); }

// The position goes out as given, without a check against the length of the media.
asio::awaitable<void> CastSession::seek(double seconds) {
    return sendMediaCommand("SEEK", Json{{"currentTime", seconds}, {"resumeState", "PLAYBACK_UNCHANGED"}});
}

}  // namespace vistagon
