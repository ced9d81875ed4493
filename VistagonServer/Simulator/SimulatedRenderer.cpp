/*
 * Answers SOAP control requests from state held in memory. `send` reads the action from the
 * SOAPAction header, repairs the body's UTF-8 and lets `handle` log the action and report or
 * change the transport state; the reply envelope is built around what comes back. One mutex guards
 * the state, position and log, which the accessors copy out, while the const members are read
 * without it. No clock is involved, so the position stands still while playing.
 * `Television::simulated` installs such an object as a television's SOAP transport.
 */
#include "VistagonServer/Simulator/SimulatedRenderer.h"

#include <utility>

#include <fmt/core.h>

#include "Platform/Regex.h"
#include "Platform/Text.h"
#include "VistagonServer/Television/PlaybackTime.h"
#include "VistagonServer/Television/Television.h"
#include "VistagonServer/UPnP/SoapEnvelope.h"

namespace vistagon {

namespace asio = boost::asio;

namespace {

constexpr const char* playingState = "PLAYING";
constexpr const char* pausedState = "PAUSED_PLAYBACK";
constexpr const char* stoppedState = "STOPPED";

// Whole seconds only: a target with a fraction does not match, so it leaves the position alone.
const Regex& seekTarget() {
    static const Regex pattern("<Target>([0-9:]+)</Target>");
    return pattern;
}

// Drops the last character, not the last byte, so a name ending in a multi-byte character stays valid UTF-8.
std::string droppingLastCharacter(std::string_view text) {
    // UTF-8 continuation bytes have the top bits 10, so the loop steps back over them to the lead
    // byte. For "aé" (61 C3 A9) it passes A9, stops at C3 with `end` at 1 and leaves "a"; empty
    // text stays empty.
    auto end = text.size();
    while (end > 0) {
        --end;
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80)
            break;
    }
    return std::string(text.substr(0, end));
}

}  // namespace

SimulatedRenderer::SimulatedRenderer(bool playing, std::int64_t position, std::int64_t duration, std::string media,
                                     std::set<std::string> failing)
    : state_(playing ? playingState : pausedState), position_(position), duration_(duration),
      failing_(std::move(failing)), media_(std::move(media)) {}

std::vector<std::string> SimulatedRenderer::loggedActions() const {
    std::lock_guard lock(mutex_);
    return actionLog_;
}

std::int64_t SimulatedRenderer::reportedPosition() const {
    std::lock_guard lock(mutex_);
    return position_;
}

std::string SimulatedRenderer::transportState() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::string SimulatedRenderer::actionName(const std::optional<std::string_view>& soapAction) {
    if (!soapAction)
        return {};
    std::string_view last;
    std::string_view rest = *soapAction;
    while (!rest.empty()) {
        const auto hash = rest.find('#');
        const auto piece = rest.substr(0, hash);
        // Empty pieces are skipped, so a trailing "#" does not wipe out the piece before it.
        if (!piece.empty())
            last = piece;
        rest = hash == std::string_view::npos ? std::string_view() : rest.substr(hash + 1);
    }
    return droppingLastCharacter(last);
}

asio::awaitable<SOAPResponse> SimulatedRenderer::send(SOAPRequest request) {
    const auto action = actionName(request.headers.get("SOAPAction"));
    const auto body = text::repairedUTF8(request.body);
    std::optional<std::string> inner;
    {
        // `handle` takes no lock itself and relies on this one; the scope ends before the envelope
        // is built.
        std::lock_guard lock(mutex_);
        inner = handle(action, body);
    }
    SOAPResponse response;
    response.status = inner ? 200 : 500;
    response.body =
        upnp::soapEnvelope(upnp::responseElement(action, Television::avTransportService, inner.value_or("")));
    co_return response;
}

std::optional<std::string> SimulatedRenderer::handle(const std::string& action, const std::string& body) {
    // Logged ahead of the failure check, which in turn comes before any change: a failing "Seek"
    // is recorded but leaves position and state alone.
    actionLog_.push_back(action);
    if (failing_.contains(action))
        return std::nullopt;
    if (action == "GetTransportInfo")
        return "<CurrentTransportState>" + state_ + "</CurrentTransportState>";
    if (action == "GetPositionInfo")
        return fmt::format("<TrackURI>{}</TrackURI><RelTime>{}</RelTime><TrackDuration>{}</TrackDuration>", media_,
                           upnpTime(position_), upnpTime(duration_));
    if (action == "Seek") {
        if (const auto match = seekTarget().search(body))
            if (const auto seconds = upnpSeconds(match->text(1)))
                position_ = *seconds;
        // Applies even when no target was accepted, so a paused or stopped renderer plays after
        // any "Seek" that is not set to fail.
        state_ = playingState;
    } else if (action == "Pause") {
        state_ = pausedState;
    } else if (action == "Play") {
        state_ = playingState;
    } else if (action == "Stop") {
        state_ = stoppedState;
    }
    // An empty string is a success with nothing inside the response element, unlike `nullopt`,
    // which `send` turns into a 500.
    return std::string();
}

Television Television::simulated(std::string name, std::optional<std::string> udn, std::string_view host,
                                 std::shared_ptr<SimulatedRenderer> renderer) {
    Television television;
    television.deviceName = std::move(name);
    television.controlURL = fmt::format("http://{}:7676/smp_17_", host);
    television.service = std::string(avTransportService);
    television.udn = std::move(udn);
    television.soap = std::move(renderer);
    return television;
}

}  // namespace vistagon
