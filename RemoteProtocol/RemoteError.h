#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/UserError.h"
#include "RemoteProtocol/RemoteCoding.h"

namespace vistagon::remote {

/// The one error of a phone-protocol request: a reason for programs (which fixes the HTTP status) and a sentence
/// for the user, which `what()` returns.
class RemoteError : public UserError {
public:
    enum class Reason {
        unauthorized,
        pairingCodeInvalid,
        pairingNotOpen,
        pairingDeclined,
        unknownTelevision,
        unknownVideo,
        unsupportedVersion,
        notReady,
        televisionUnavailable,
        busy,
        unknownDuration,
        noNextVideo,
        noPreviousVideo,
        volumeUnsupported,
        notPlayingLibraryVideo,
        unknownTrack,
        subtitlesNotSendable,
        videoLostOnRestart,
        watchedMarkNotSaved,
        mediaNotAllowed,
        unsupportedMedia,
        unknownMedia,
        nothingToListenTo,
        liveStreamSound,
        failed,
    };

    /// Every reason, in the order of the protocol's table.
    static const std::array<Reason, 25>& allReasons();

    RemoteError() : RemoteError(Reason::failed, {}) {}
    RemoteError(Reason reason, std::string message);

    Reason reason() const { return reason_; }
    const std::string& message() const { return message_; }

    bool operator==(const RemoteError& other) const { return reason_ == other.reason_ && message_ == other.message_; }

private:
    Reason reason_;
    std::string message_;
};

std::string_view rawValue(RemoteError::Reason reason);
/// The reason of that name; nothing for an unknown text (JSON reads such a text as `failed`).
std::optional<RemoteError::Reason> reasonFromRaw(std::string_view text);
/// The HTTP status the server answers with.
int httpStatus(RemoteError::Reason reason);

void to_json(Json& json, const RemoteError& error);
void from_json(const Json& json, RemoteError& error);

}  // namespace vistagon::remote
