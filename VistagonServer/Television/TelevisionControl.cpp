// The operations that steer one TV: volume, mute, samples of its playback, seek, pause, resume and stop.
#include "VistagonServer/Television/TelevisionControl.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/url/parse.hpp>
#include <fmt/core.h>

#include "Platform/NumberFormat.h"
#include "Platform/Text.h"
#include "VistagonServer/Television/CastConnections.h"
#include "VistagonServer/Television/CastSession.h"
#include "VistagonServer/Television/PlaybackTime.h"
#include "VistagonServer/Television/Television.h"
#include "VistagonServer/Television/TelevisionError.h"
#include "VistagonServer/Television/TelevisionXML.h"

namespace vistagon {

namespace asio = boost::asio;

namespace {

using namespace std::chrono_literals;

constexpr std::string_view masterChannel = "<Channel>Master</Channel>";
// Ten polls with a 250 ms pause after each allow 10 × 0.25 = 2.5 s, plus the time the answers
// take, before `stopAndWait` gives up.
constexpr int stopPolls = 10;
constexpr Clock::Duration stopPollInterval = 250ms;

// The receiver of a Cast TV; none for a UPnP renderer.
const CastDevice* castDevice(const Television& television) {
    // Points into `television`, so it holds just as long as that object; the coroutines below keep
    // theirs as a by-value parameter across suspensions.
    return television.castDevice ? &*television.castDevice : nullptr;
}

asio::awaitable<std::shared_ptr<CastSession>> castSession(const CastDevice& device) {
    return CastConnections::shared().session(device);
}

// Missing text counts as not muted, and so does a value other than "1" or "true" in whatever case.
bool isMuted(const std::optional<std::string>& text) {
    return text && (*text == "1" || text::lowercased(*text) == "true");
}

// The TrackURI as a URL; nothing when absent, empty or not a URI reference.
std::optional<std::string> trackURL(const std::optional<std::string>& text) {
    // A relative reference such as "movie.mp4" passes, while one with a bare space in it does not;
    // what passes is returned unchanged.
    if (!text || text->empty() || !boost::urls::parse_uri_reference(*text))
        return std::nullopt;
    return text;
}

// The metadata is an XML document carried as text inside the answer, so it is parsed separately
// here. Unreadable metadata, no title or a title of whitespace alone give no title rather than an
// error.
std::optional<std::string> trimmedTitle(const std::optional<std::string>& metadata) {
    if (!metadata)
        return std::nullopt;
    const auto document = TelevisionXML::parse(*metadata);
    if (!document)
        return std::nullopt;
    auto title = metadataTitle(*document);
    if (!title)
        return std::nullopt;
    const auto trimmed = text::trimmedWhitespaceAndNewlines(*title);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

// A plain function, so a missing URL throws at the call itself, before an awaitable exists; in
// `readVolume` that happens on GetVolume, before either request has gone out. `invoke` copies what
// it needs, so `television` is not read after this returns.
asio::awaitable<TelevisionXML> renderingAction(const Television& television, std::string action,
                                               std::string arguments) {
    if (!television.renderingControlURL)
        throw TelevisionError::rejected(action);
    return television.invoke(std::move(action), std::move(arguments), *television.renderingControlURL,
                             television.renderingService);
}

asio::awaitable<TelevisionXML> transportAction(const Television& television, std::string action,
                                               std::string arguments = {}) {
    return television.invoke(std::move(action), std::move(arguments), television.controlURL, television.service);
}

asio::awaitable<TelevisionVolume> readVolume(Television television) {
    if (const auto* device = castDevice(television)) {
        const auto session = co_await castSession(*device);
        const auto volume = co_await session->volume();
        // A session without a volume to report reads as 0 and unmuted instead of failing.
        if (!volume)
            co_return TelevisionVolume{0, false};
        // Halves away from zero: 0.375 reads as 38.
        co_return TelevisionVolume{static_cast<std::int64_t>(std::llround(volume->level * 100)), volume->muted};
    }
    using namespace asio::experimental::awaitable_operators;
    auto volumeAnswer = renderingAction(television, "GetVolume", std::string(masterChannel));
    auto muteAnswer = renderingAction(television, "GetMute", std::string(masterChannel));
    // Neither request starts when its awaitable is made; awaiting the pair starts both, and a
    // failure of one cancels the other.
    auto both = std::move(volumeAnswer) && std::move(muteAnswer);
    const auto [volume, mute] = co_await std::move(both);
    const auto level = volume.value("CurrentVolume");
    // A missing level or one that is no integer fails the whole read, whereas a missing mute reads
    // as unmuted. The number is passed on without clamping, so a renderer that reports 120 gives
    // 120.
    const auto parsed = level ? number::parseSignedInteger(*level) : std::nullopt;
    if (!parsed)
        throw TelevisionError::rejected("GetVolume");
    co_return TelevisionVolume{*parsed, isMuted(mute.value("CurrentMute"))};
}

asio::awaitable<void> writeVolume(Television television, std::int64_t level) {
    // 150 becomes 100 and -5 becomes 0. Cast takes a fraction instead, so 40 is sent to it as 0.4.
    const auto clamped = std::clamp<std::int64_t>(level, 0, 100);
    if (const auto* device = castDevice(television)) {
        const auto session = co_await castSession(*device);
        co_await session->setVolume(static_cast<double>(clamped) / 100);
        co_return;
    }
    auto sending = renderingAction(television, "SetVolume",
                                   fmt::format("{}<DesiredVolume>{}</DesiredVolume>", masterChannel, clamped));
    co_await std::move(sending);
}

asio::awaitable<void> writeMute(Television television, bool muted) {
    if (const auto* device = castDevice(television)) {
        const auto session = co_await castSession(*device);
        co_await session->setMuted(muted);
        co_return;
    }
    auto sending = renderingAction(television, "SetMute",
                                   fmt::format("{}<DesiredMute>{}</DesiredMute>", masterChannel, muted ? 1 : 0));
    co_await std::move(sending);
}

asio::awaitable<std::string> readTransportState(Television television) {
    // There is no Cast branch: for a receiver `invoke` throws `rejected` "GetTransportInfo", so
    // `readPlayback` and `stopAndWait` deal with Cast before they come here.
    auto asking = transportAction(television, "GetTransportInfo");
    const auto answer = co_await std::move(asking);
    auto state = answer.value("CurrentTransportState");
    if (!state)
        throw TelevisionError::rejected("GetTransportInfo");
    co_return std::move(*state);
}

asio::awaitable<TelevisionPlayback> readPlayback(Television television) {
    if (const auto* device = castDevice(television)) {
        auto sampling = CastConnections::shared().playback(*device);
        co_return co_await std::move(sampling);
    }
    auto asking = readTransportState(television);
    // A failure here goes to the caller, unlike one of GetPositionInfo below: without a state
    // there is no sample to give.
    const auto text = co_await std::move(asking);
    TelevisionPlayback playback{televisionPlaybackState(text).value_or(TelevisionPlaybackState::unknown), std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt};
    std::optional<TelevisionXML> position;
    try {
        auto positionAnswer = transportAction(television, "GetPositionInfo");
        position = co_await std::move(positionAnswer);
    } catch (const std::exception&) {
        // The state alone still tells the monitor what the TV does.
    }
    if (!position)
        co_return playback;
    playback.mediaURL = trackURL(position->value("TrackURI"));
    playback.positionSeconds = upnpSeconds(position->value("RelTime"));
    // A duration of 0 is taken as not known and left out; a position of 0 is kept, being a valid
    // start.
    if (const auto duration = upnpSeconds(position->value("TrackDuration")); duration && *duration > 0)
        playback.durationSeconds = duration;
    playback.title = trimmedTitle(position->value("TrackMetaData"));
    co_return playback;
}

asio::awaitable<TelevisionPosition> readPosition(Television television, Clock& clock) {
    // `sent` and `received` must enclose the request tightly, as the reported position held at
    // some instant between them. A RelTime of 0:01:30 gives a sample of 90 to 91 seconds.
    const auto sent = clock.now();
    if (castDevice(television)) {
        auto sampling = readPlayback(television);
        const auto playback = co_await std::move(sampling);
        const auto received = clock.now();
        TelevisionPosition position{playback.mediaURL, std::nullopt};
        if (playback.positionSeconds)
            position.sample = remote::TelevisionClock::Sample::wholeSecond(sent, received, *playback.positionSeconds);
        co_return position;
    }
    // Asks directly instead of through `readPlayback`: the extra GetTransportInfo would widen the
    // interval, and a failing GetPositionInfo would be swallowed there but has to reach the caller
    // here.
    auto asking = transportAction(television, "GetPositionInfo");
    const auto answer = co_await std::move(asking);
    const auto received = clock.now();
    TelevisionPosition position{trackURL(answer.value("TrackURI")), std::nullopt};
    if (const auto seconds = upnpSeconds(answer.value("RelTime")))
        position.sample = remote::TelevisionClock::Sample::wholeSecond(sent, received, *seconds);
    co_return position;
}

asio::awaitable<void> seekTo(Television television, std::int64_t seconds) {
    // Checked ahead of the Cast branch, so a negative target is refused for both kinds of TV.
    if (seconds < 0)
        throw TelevisionError::rejected("Seek");
    if (const auto* device = castDevice(television)) {
        const auto session = co_await castSession(*device);
        co_await session->seek(static_cast<double>(seconds));
        co_return;
    }
    // `upnpTime` writes the target as a clock time: 3725 seconds go out as "01:02:05".
    auto sending =
        transportAction(television, "Seek", fmt::format("<Unit>REL_TIME</Unit><Target>{}</Target>", upnpTime(seconds)));
    co_await std::move(sending);
}

asio::awaitable<void> sendControl(Television television, TelevisionControl command) {
    // Stop is returned after the switch so that the lambda yields a value on every path. The pair
    // serves the UPnP request; Cast gets its own command words below.
    const auto [action, arguments] = [command]() -> std::pair<std::string, std::string> {
        switch (command) {
        case TelevisionControl::pause: return {"Pause", ""};
        case TelevisionControl::resume: return {"Play", "<Speed>1</Speed>"};
        case TelevisionControl::stop: break;
        }
        return {"Stop", ""};
    }();
    if (const auto* device = castDevice(television)) {
        const auto session = co_await castSession(*device);
        std::string type = command == TelevisionControl::pause    ? "PAUSE"
                           : command == TelevisionControl::resume ? "PLAY"
                                                                  : "STOP";
        auto sending = session->sendMediaCommand(std::move(type));
        co_await std::move(sending);
        co_return;
    }
    auto sending = transportAction(television, action, arguments);
    co_await std::move(sending);
}

// An exact, case-sensitive comparison: neither "PAUSED_PLAYBACK" nor "stopped" counts.
bool isStopped(std::string_view state) {
    return std::find(std::begin(stoppedTransportStates), std::end(stoppedTransportStates), state)
           != std::end(stoppedTransportStates);
}

asio::awaitable<void> stopAndWait(Television television, Clock& clock) {
    // A Cast receiver is not stopped before something new is loaded: the load replaces what plays.
    if (castDevice(television))
        co_return;
    auto first = readTransportState(television);
    if (isStopped(co_await std::move(first)))
        co_return;

    // Kept for after the handler, because C++ does not allow co_await inside a catch block and the
    // state must be asked again.
    std::exception_ptr stopFailure;
    try {
        auto stopping = transportAction(television, "Stop");
        co_await std::move(stopping);
    } catch (const std::exception&) {
        stopFailure = std::current_exception();
    }
    if (stopFailure) {
        // A renderer that refuses Stop while it is stopped anyway is fine.
        std::optional<std::string> state;
        // If this question fails too, its error is dropped and the caller gets the one from Stop.
        try {
            auto asking = readTransportState(television);
            state = co_await std::move(asking);
        } catch (const std::exception&) {
        }
        if (state && isStopped(*state))
            co_return;
        std::rethrow_exception(stopFailure);
    }

    // The first poll comes right after Stop was accepted, without a pause; a TV that reports
    // STOPPED on the third has cost two pauses, 0.5 s. A failing poll is not retried and goes to
    // the caller.
    for (int poll = 0; poll < stopPolls; ++poll) {
        auto asking = readTransportState(television);
        if (isStopped(co_await std::move(asking)))
            co_return;
        co_await clock.sleep(stopPollInterval);
    }
    throw TelevisionError::rejected("Stop");
}

}  // namespace

// The members below are plain functions: `*this` is copied into the coroutine's by-value parameter
// during the call, so a temporary television may be gone before the result is awaited.
asio::awaitable<TelevisionVolume> Television::volume() const { return readVolume(*this); }

asio::awaitable<void> Television::setVolume(std::int64_t level) const { return writeVolume(*this, level); }

asio::awaitable<void> Television::setMuted(bool muted) const { return writeMute(*this, muted); }

asio::awaitable<std::string> Television::transportState() const { return readTransportState(*this); }

asio::awaitable<TelevisionPlayback> Television::playback() const { return readPlayback(*this); }

// The clock is held by reference, unlike the television, and must live until the operation ends;
// the same goes for `stop`.
asio::awaitable<TelevisionPosition> Television::position(Clock& clock) const { return readPosition(*this, clock); }

asio::awaitable<void> Television::seek(std::int64_t seconds) const { return seekTo(*this, seconds); }

asio::awaitable<void> Television::control(TelevisionControl command) const { return sendControl(*this, command); }

asio::awaitable<void> Television::stop(Clock& clock) const { return stopAndWait(*this, clock); }

}  // namespace vistagon
