// The AVTransport and RenderingControl actions the simulated TV answers, with the quirks of real sets.
#include "VistagonServer/Simulator/SimulatedTelevision.h"

#include <charconv>
#include <cmath>

#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>
#include <pugixml.hpp>

#include "Platform/Text.h"
#include "Platform/XmlText.h"
#include "VistagonServer/Simulator/SimulatedTelevisionXml.h"
#include "VistagonServer/Television/PlaybackTime.h"
#include "VistagonServer/UPnP/DLNAFeatures.h"
#include "VistagonServer/UPnP/UPnPError.h"

namespace vistagon::simulator {

namespace {

constexpr std::string_view avTransport = "AVTransport";
constexpr std::string_view renderingControl = "RenderingControl";
// Searched for as a substring of the metadata, so subclasses such as "object.item.imageItem.photo"
// count as photos too.
constexpr std::string_view photoClass = "object.item.imageItem";

SimulatedTelevision::SoapAnswer success(std::string_view action, std::string_view service, std::string_view body = {}) {
    auto envelope = responseEnvelope(action, body, service);
    return {envelope.status, std::move(envelope.text)};
}

SimulatedTelevision::SoapAnswer fault(upnp::UPnPError error) {
    auto envelope = faultEnvelope(error.code, error.description);
    return {envelope.status, std::move(envelope.text)};
}

SimulatedTelevision::SoapAnswer invalidAction() { return fault(upnp::UPnPError::invalidAction()); }
SimulatedTelevision::SoapAnswer invalidArgs() { return fault(upnp::UPnPError::invalidArgs()); }
SimulatedTelevision::SoapAnswer transitionNotAvailable() { return fault(upnp::UPnPError::transitionNotAvailable()); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Live streams are marked by DLNA as not seekable by time or bytes; some sets then refuse to pause.
bool isLiveStream(std::string_view metadata) { return contains(metadata, upnp::notSeekableOperations); }

// A volume from 0 to 100: an optional sign and digits, nothing else (no blanks).
std::optional<int> desiredVolume(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    std::string_view digits = *text;
    bool negative = false;
    // std::from_chars accepts a minus sign but no plus sign, so the sign is taken off by hand and
    // applied after parsing.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Without the check for a second sign, "+-5" would reach the parser as "-5" and be read as a
    // number.
    if (digits.empty() || digits.front() == '+' || digits.front() == '-')
        return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Parsing has to consume the whole text: "20.5" and "20 " stop early and are refused, and so
    // is a number too large for the type.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    if (negative)
        value = -value;
    // The range is tested after the sign is applied, so "-0" is accepted as 0 while "-5" and "101"
    // are refused.
    if (value < 0 || value > 100)
        return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

// Needs `mutex_` held, because drawing a number changes the shared generator.
double SimulatedTelevision::randomIn(const SecondsRange& range) {
    // Equal or reversed bounds, and NaN, give the lower bound without a draw; the distribution
    // requires its lower bound not to exceed the upper one.
    if (!(range.upper > range.lower))
        return range.lower;
    return std::uniform_real_distribution<double>(range.lower, range.upper)(random_);
}

boost::asio::awaitable<SimulatedTelevision::SoapAnswer> SimulatedTelevision::control(std::string action,
                                                                                     std::string body) {
    const auto self = shared_from_this();
    if (settings_.quirks.answerDelay) {
        // The delay is drawn under the lock but slept without it, so other requests are answered
        // meanwhile.
        double delay = 0;
        {
            const std::lock_guard lock(mutex_);
            delay = randomIn(*settings_.quirks.answerDelay);
        }
        try {
            co_await clock_.sleep(
                std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(std::max(delay, 0.0))));
        } catch (const boost::system::system_error&) {
            // An interrupted delay counts as over.
        }
    }
    {
        const std::lock_guard lock(mutex_);
        // Recorded after the delay and before the action runs, so refused and unknown actions are
        // listed too, in the order in which they take effect.
        actions_.push_back(action);
        stopIfEndedLocked();
    }
    // The coroutine takes both strings by reference; they live in this frame, which outlasts the
    // wait for it.
    auto acting = act(action, body);
    auto answer = co_await std::move(acting);
    if (!action.starts_with("Get") && settings_.log) {
        std::string state;
        {
            // The state is copied so that the log function runs without the lock. A callback that
            // reads the television's state would otherwise deadlock, as the mutex is not
            // recursive.
            const std::lock_guard lock(mutex_);
            state = state_;
        }
        settings_.log(action + " \u2192 " + state);
    }
    co_return answer;
}

boost::asio::awaitable<SimulatedTelevision::SoapAnswer> SimulatedTelevision::act(const std::string& action,
                                                                                 const std::string& body) {
    // Action names are compared exactly, including case. Each branch takes the lock itself or
    // calls a method that does, so it must not be held on entry.
    const auto document = parseXml(body);
    const auto argument = [&document](std::string_view name) { return xmlValue(name, document.get()); };

    if (action == "SetAVTransportURI")
        co_return setTransportURI(argument("CurrentURI"), argument("CurrentURIMetaData"));
    if (action == "Play") {
        auto playing = play();
        co_return co_await std::move(playing);
    }
    if (action == "Pause")
        co_return pause();
    if (action == "Stop") {
        const std::lock_guard lock(mutex_);
        // The URI and duration are kept, so a later Play opens the same medium again from position
        // 0.
        state_ = "STOPPED";
        positionAtAnchor_ = 0;
        anchor_.reset();
        co_return success(action, avTransport);
    }
    if (action == "Seek") {
        auto seeking = seek(argument("Target"));
        co_return co_await std::move(seeking);
    }
    if (action == "GetTransportInfo") {
        const std::lock_guard lock(mutex_);
        co_return success(action, avTransport,
                          "<CurrentTransportState>" + state_
                              + "</CurrentTransportState><CurrentTransportStatus>OK</CurrentTransportStatus>"
                                "<CurrentSpeed>1</CurrentSpeed>");
    }
    if (action == "GetPositionInfo")
        co_return positionInfo();
    if (action == "GetVolume") {
        const std::lock_guard lock(mutex_);
        co_return success(action, renderingControl, "<CurrentVolume>" + std::to_string(volume_) + "</CurrentVolume>");
    }
    if (action == "SetVolume") {
        // Tested before the argument is read, so with this quirk even a malformed level is
        // answered with actionFailed, not invalidArgs.
        if (settings_.quirks.rejectsVolumeLevels)
            co_return fault(upnp::UPnPError::actionFailed());
        // A refused level leaves the current volume unchanged.
        const auto level = desiredVolume(argument("DesiredVolume"));
        if (!level)
            co_return invalidArgs();
        const std::lock_guard lock(mutex_);
        volume_ = *level;
        co_return success(action, renderingControl);
    }
    if (action == "GetMute") {
        const std::lock_guard lock(mutex_);
        co_return success(action, renderingControl,
                          std::string("<CurrentMute>") + (muted_ ? "1" : "0") + "</CurrentMute>");
    }
    if (action == "SetMute") {
        const auto desired = argument("DesiredMute");
        const std::lock_guard lock(mutex_);
        // Anything other than "1" or "true" in any case, including a missing argument, turns the
        // sound on.
        muted_ = desired && (*desired == "1" || text::equalsIgnoringASCIICase(*desired, "true"));
        co_return success(action, renderingControl);
    }
    co_return invalidAction();
}

SimulatedTelevision::SoapAnswer SimulatedTelevision::setTransportURI(std::optional<std::string> uri,
                                                                     std::optional<std::string> metadata) {
    // Checked before any state changes, so a refused URI leaves the current medium and its
    // playback as they were.
    if (!uri || uri->empty() || !boost::urls::parse_uri_reference(*uri))
        return invalidArgs();
    const std::lock_guard lock(mutex_);
    // Has to run before the flag is cleared below. The hang is only ever set here, so choosing
    // another URI does not end it.
    if (playedProgramStream_ && settings_.quirks.hangsWhenProgramStreamIsReplaced)
        programStreamPlayerHangs_ = true;
    playedProgramStream_ = false;
    opensProgramStream_ = false;
    uri_ = std::move(uri);
    metadata_ = metadata.value_or("");
    isPhoto_ = contains(metadata_, photoClass);
    // A photo has no duration, which also switches off the end check in seek. A video without one
    // in its metadata gets the default marked as guessed, and that mark makes play try to measure
    // the real value.
    if (isPhoto_) {
        duration_.reset();
        durationGuessed_ = false;
    } else if (const auto seconds = metadataDuration(metadata_)) {
        duration_ = seconds;
        durationGuessed_ = false;
    } else {
        duration_ = settings_.defaultDuration;
        durationGuessed_ = true;
    }
    // The size belonged to the previous medium and must not be applied to the new one.
    mediaSize_.reset();
    state_ = "STOPPED";
    positionAtAnchor_ = 0;
    anchor_.reset();
    return success("SetAVTransportURI", avTransport);
}

boost::asio::awaitable<SimulatedTelevision::SoapAnswer> SimulatedTelevision::play() {
    bool measures = false;
    std::string uri;
    {
        const std::lock_guard lock(mutex_);
        if (!uri_)
            co_return transitionNotAvailable();
        // Resuming needs no new opening: pause stored the position, and setting the anchor lets it
        // run on from there. A medium paused at 30 seconds continues at 30.
        if (state_ == "PAUSED_PLAYBACK") {
            state_ = "PLAYING";
            anchor_ = clock_.now();
            co_return success("Play", avTransport);
        }
        // Set before the waits below, so that requests answered in between report the transition.
        state_ = "TRANSITIONING";
        // Only a guessed duration is worth measuring, and a live stream has no fixed length to
        // find.
        measures = durationGuessed_ && !isLiveStream(metadata_);
        uri = *uri_;
    }
    if (measures) {
        auto loading = loadDuration(uri);
        const auto measured = co_await std::move(loading);
        // When measuring fails, the guess and its mark both stay, so the next Play that opens the
        // medium tries again.
        if (measured) {
            const std::lock_guard lock(mutex_);
            duration_ = measured;
            durationGuessed_ = false;
        }
    }
    std::optional<std::string> subtitles;
    double position = 0;
    {
        // Read again because the lock was free while the duration was loading, and another request
        // may have set a new URI or position.
        const std::lock_guard lock(mutex_);
        subtitles = captionURL(metadata_);
        position = positionAtAnchor_;
        uri = *uri_;
    }
    auto opening = open(uri, "PLAYING", std::move(subtitles), position);
    co_await std::move(opening);
    co_return success("Play", avTransport);
}

SimulatedTelevision::SoapAnswer SimulatedTelevision::pause() {
    const std::lock_guard lock(mutex_);
    // Each refusal gives the same error. The state check also refuses a second Pause, since the
    // first one left PLAYING.
    if (isPhoto_ && settings_.quirks.rejectsPausingPhotos)
        return transitionNotAvailable();
    if (isLiveStream(metadata_) && settings_.quirks.rejectsPausingLiveStreams)
        return transitionNotAvailable();
    if (state_ != "PLAYING")
        return transitionNotAvailable();
    // The running position has to be stored before the anchor is cleared, because the anchor is
    // what makes it run.
    positionAtAnchor_ = currentPositionLocked();
    anchor_.reset();
    state_ = "PAUSED_PLAYBACK";
    return success("Pause", avTransport);
}

boost::asio::awaitable<SimulatedTelevision::SoapAnswer> SimulatedTelevision::seek(std::optional<std::string> target) {
    std::string uri;
    std::string becoming;
    double position = 0;
    {
        const std::lock_guard lock(mutex_);
        // A missing or unreadable target is answered like a missing medium, with
        // transitionNotAvailable.
        const auto seconds = target ? upnpSeconds(*target) : std::nullopt;
        if (!uri_ || !seconds)
            co_return transitionNotAvailable();
        if (state_ != "PLAYING" && state_ != "PAUSED_PLAYBACK")
            co_return transitionNotAvailable();
        // The end itself is out of range: with a duration of 60 seconds, a target of 59 is
        // accepted and 60 is refused. A guessed duration limits the target just the same.
        if (duration_ && *seconds >= *duration_)
            co_return fault(upnp::UPnPError::illegalSeekTarget());
        // Has to be read before the state is overwritten two lines further on.
        const bool wasPlaying = state_ == "PLAYING";
        // The state to reach once the opening is done: a playing medium goes on playing, while a
        // paused one starts to play only with the quirk set.
        becoming = wasPlaying || settings_.quirks.playsAfterSeekFromPause ? "PLAYING" : "PAUSED_PLAYBACK";
        state_ = "TRANSITIONING";
        anchor_.reset();
        // The target becomes the stored position at once, so it is reported during the opening;
        // with no anchor it stands still.
        positionAtAnchor_ = static_cast<double>(*seconds);
        position = positionAtAnchor_;
        uri = *uri_;
    }
    // Unlike Play, a Seek passes no subtitle link, so subtitles are not fetched again.
    auto opening = open(uri, becoming, std::nullopt, position);
    co_await std::move(opening);
    co_return success("Seek", avTransport);
}

SimulatedTelevision::SoapAnswer SimulatedTelevision::positionInfo() {
    const std::lock_guard lock(mutex_);
    double position = currentPositionLocked();
    // The lag changes only the reported value; the stored position is untouched.
    if (settings_.quirks.positionLag)
        position -= randomIn(*settings_.quirks.positionLag);
    // A lag can push the value below zero: 0.5 seconds less a lag of 1.2 is reported as 0. Written
    // as a negation so that NaN becomes 0 too.
    if (!(position >= 0))
        position = 0;
    // Converting a double beyond the integer's range is undefined behaviour, so huge positions are
    // capped just below that limit. Fractions are cut off: 12.9 is reported as 12.
    const auto relative =
        position >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(position);
    // The metadata is itself XML and is escaped to travel as text. An unknown duration is reported
    // as zero.
    return success("GetPositionInfo", avTransport,
                   "<Track>1</Track><TrackDuration>" + (duration_ ? upnpTime(*duration_) : std::string("0:00:00"))
                       + "</TrackDuration><TrackMetaData>" + xmlEscaped(metadata_) + "</TrackMetaData><TrackURI>"
                       + xmlEscaped(uri_.value_or("")) + "</TrackURI><RelTime>" + upnpTime(relative)
                       + "</RelTime><AbsTime>NOT_IMPLEMENTED</AbsTime>");
}

}  // namespace vistagon::simulator
