#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "RemoteProtocol/RemoteAnswers.h"
#include "RemoteProtocol/RemoteCommand.h"
#include "RemoteProtocol/RemoteLibrary.h"
#include "RemoteProtocol/RemoteState.h"
#include "VistagonServer/Conversion/ListeningAudio.h"
#include "VistagonServer/Remote/RemotePairing.h"

namespace vistagon::remote {

/// What the phone remote server asks of the application: its TVs, library and user. The server holds its backend
/// weakly and never keeps the application side alive. Every call is awaited on a connection's executor; an
/// implementation hops to its own executor itself. A thrown `RemoteError` reaches the phone with its reason and
/// sentence; any other exception is answered 500.
class RemoteBackend {
public:
    virtual ~RemoteBackend() = default;

    virtual boost::asio::awaitable<RemoteState> state() = 0;
    virtual boost::asio::awaitable<RemoteLibrary> library() = 0;
    virtual boost::asio::awaitable<RemoteCommandResult> perform(RemoteCommand command, std::string television) = 0;
    virtual boost::asio::awaitable<RemoteCommandResult> perform(RemoteLibraryCommand command) = 0;
    virtual boost::asio::awaitable<RemoteTracks> tracks(std::string television) = 0;
    /// Also keeps `listener` (a paired device's id) a listener of the TV for a while.
    virtual boost::asio::awaitable<RemoteListeningPosition> listeningPosition(std::string television,
                                                                              std::string listener) = 0;
    virtual boost::asio::awaitable<void> stopListening(std::string television, std::string listener) = 0;
    /// What the TV plays, as far as its sound goes; the phone fetches it as PCM from the listen route.
    virtual boost::asio::awaitable<ListeningSound> listeningSound(std::string television) = 0;
    /// JPEG bytes of a preview frame, or nothing when there is none.
    virtual boost::asio::awaitable<std::optional<std::string>> frame(std::string video, std::int64_t seconds) = 0;
    /// Asks the user; may take as long as the user does.
    virtual boost::asio::awaitable<PairingAnswer> confirmPairing(std::string deviceName) = 0;
    /// Whether the user allows photos and videos from phones.
    virtual boost::asio::awaitable<bool> acceptsMedia() = 0;
    /// Takes over a finished upload (moving the file away) and gives its media id.
    virtual boost::asio::awaitable<std::string> keepUploadedMedia(std::filesystem::path file,
                                                                  RemoteMediaUpload::Kind kind) = 0;
};

}  // namespace vistagon::remote
