#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RemoteProtocol/RemoteClient.h"
#include "RemoteProtocol/RemoteLibrary.h"
#include "RemoteProtocol/RemoteState.h"
#include "tests/VistagonRemote/TestCertificates.h"
#include "tests/support/LoopbackHttp.h"

namespace vistagon::remote::test {

/// The bearer token the fake server accepts on its events socket.
inline const std::string token = "tok-1";

RemoteState sampleState();
/// A library of 40 videos in one folder.
RemoteLibrary sampleLibrary();

/// A phone-remote server of the test's own on loopback HTTPS: it records what arrives and answers as scripted.
class FakeRemoteServer {
public:
    explicit FakeRemoteServer(const Certificate& certificate);

    std::string baseURL() const { return "https://127.0.0.1:" + std::to_string(server_->port()); }

    struct Seen {
        std::string method;
        std::string path;
        std::optional<std::string> authorization;
        std::optional<std::string> contentType;
        std::string body;
        /// The phone's port: requests with the same one came over one connection.
        std::uint16_t remotePort = 0;
    };
    std::vector<Seen> seen() const;
    std::uint64_t uploadedBytes() const;

    /// How the position route answers for a TV (an answer of 200 with `RemoteListeningPosition` JSON, or an error);
    /// a TV without an answer gets 404, and the TV "stalled" a 200 whose body stops after its first bytes.
    void answerPosition(const std::string& television, unsigned status, std::string body);
    /// The bytes the listen route sends for every TV, after which it ends the stream.
    void setSound(std::string bytes);
    /// From now on the library route answers `sampleLibrary()` in 40 pieces spread over `duration` (until then it
    /// answers 502).
    void trickleLibrary(std::chrono::milliseconds duration);

private:
    void record(const HttpRequest& request);

    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    std::uint64_t uploadedBytes_ = 0;
    std::map<std::string, std::pair<unsigned, std::string>> positions_;
    std::string sound_;
    std::optional<std::chrono::milliseconds> libraryTrickle_;
    std::unique_ptr<vistagon::test::LoopbackHttpServer> server_;
};

}  // namespace vistagon::remote::test
