#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "RemoteProtocol/RemoteEvent.h"
#include "RemoteProtocol/RemoteLibrary.h"

namespace vistagon::remote {

/// How a phone's session talks to a server; `RemoteClient` is the one implementation, tests have others.
/// Every operation may throw: the server's `RemoteError`, `RemoteHTTPStatusError`, a transport or decoding error.
class RemoteTransport {
public:
    virtual ~RemoteTransport() = default;

    virtual boost::asio::awaitable<RemoteState> state() = 0;
    virtual boost::asio::awaitable<RemoteLibrary> library() = 0;
    virtual boost::asio::awaitable<RemoteCommandResult> perform(RemoteCommand command, std::string television) = 0;
    virtual boost::asio::awaitable<RemoteCommandResult> perform(RemoteLibraryCommand command) = 0;
    virtual boost::asio::awaitable<RemoteTracks> tracks(std::string television) = 0;
    /// The image bytes of a video's frame at that second.
    virtual boost::asio::awaitable<std::string> frame(std::string video, std::int64_t seconds) = 0;
    /// Streams the file; `progress` gets the fraction sent (not on the caller's executor).
    virtual boost::asio::awaitable<RemoteMediaUpload> upload(std::filesystem::path file, std::string contentType,
                                                             std::function<void(double)> progress) = 0;
};

}  // namespace vistagon::remote
