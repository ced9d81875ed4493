/*
 * Keeps the protocol's error reasons in one table that gives each its JSON name and HTTP status,
 * and codes `RemoteError` as an object with "reason" and "message". Lookups by reason index the
 * table directly, while lookups by name search it. The status is not part of the JSON, since the
 * reason already determines it.
 */
#include "RemoteProtocol/RemoteError.h"

namespace vistagon::remote {

namespace {

using Reason = RemoteError::Reason;

struct ReasonEntry {
    Reason reason;
    std::string_view raw;
    int status;
};

// The protocol's table of reasons, in its order, with the status each is answered with.
constexpr std::array<ReasonEntry, 25> reasons{{
    {Reason::unauthorized, "unauthorized", 401},
    {Reason::pairingCodeInvalid, "pairingCodeInvalid", 401},
    {Reason::pairingNotOpen, "pairingNotOpen", 409},
    {Reason::pairingDeclined, "pairingDeclined", 403},
    {Reason::unknownTelevision, "unknownTelevision", 404},
    {Reason::unknownVideo, "unknownVideo", 404},
    {Reason::unsupportedVersion, "unsupportedVersion", 400},
    {Reason::notReady, "notReady", 503},
    {Reason::televisionUnavailable, "televisionUnavailable", 409},
    {Reason::busy, "busy", 409},
    {Reason::unknownDuration, "unknownDuration", 409},
    {Reason::noNextVideo, "noNextVideo", 409},
    {Reason::noPreviousVideo, "noPreviousVideo", 409},
    {Reason::volumeUnsupported, "volumeUnsupported", 409},
    {Reason::notPlayingLibraryVideo, "notPlayingLibraryVideo", 409},
    {Reason::unknownTrack, "unknownTrack", 409},
    {Reason::subtitlesNotSendable, "subtitlesNotSendable", 409},
    {Reason::videoLostOnRestart, "videoLostOnRestart", 409},
    {Reason::watchedMarkNotSaved, "watchedMarkNotSaved", 500},
    {Reason::mediaNotAllowed, "mediaNotAllowed", 403},
    {Reason::unsupportedMedia, "unsupportedMedia", 400},
    {Reason::unknownMedia, "unknownMedia", 404},
    {Reason::nothingToListenTo, "nothingToListenTo", 409},
    {Reason::liveStreamSound, "liveStreamSound", 409},
    {Reason::failed, "failed", 500},
}};

// Uses the enum's number as the row, so the rows must follow the enum's order: `busy` is 9 and row
// 9 holds its 409. A row out of place would give wrong names and statuses without any compile
// error.
const ReasonEntry& entryOf(Reason reason) { return reasons[static_cast<std::size_t>(reason)]; }

}  // namespace

// The base class is initialized first and gets `message` unmoved; only then is the text moved into
// `message_`.
RemoteError::RemoteError(Reason reason, std::string message)
    : UserError(message), reason_(reason), message_(std::move(message)) {}

const std::array<Reason, 25>& RemoteError::allReasons() {
    static const auto all = [] {
        std::array<Reason, 25> list{};
        for (std::size_t index = 0; index < reasons.size(); ++index)
            list[index] = reasons[index].reason;
        return list;
    }();
    return all;
}

std::string_view rawValue(Reason reason) { return entryOf(reason).raw; }

// The name is the only way back to a reason, because a status such as 409 is shared by many.
std::optional<Reason> reasonFromRaw(std::string_view text) {
    for (const auto& entry : reasons)
        if (entry.raw == text)
            return entry.reason;
    return std::nullopt;
}

int httpStatus(Reason reason) { return entryOf(reason).status; }

void to_json(Json& json, const RemoteError& error) {
    json = Json::object();
    json["reason"] = rawValue(error.reason());
    json["message"] = error.message();
}

// Both keys are required, but an unknown reason is accepted: "tooHot" with the message "Wait."
// becomes `failed` with "Wait.". Encoding that error again writes "failed", so the unknown name is
// not kept.
void from_json(const Json& json, RemoteError& error) {
    JsonCoding::requireObject(json);
    const auto raw = JsonCoding::requireString(json, "reason");
    auto message = JsonCoding::requireString(json, "message");
    // A newer server's reason still reads, with its sentence unchanged.
    error = RemoteError(reasonFromRaw(raw).value_or(Reason::failed), std::move(message));
}

}  // namespace vistagon::remote
