#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RemoteProtocol/RemoteClient.h"
#include "RemoteProtocol/RemoteState.h"
#include "tests/VistagonRemote/TestCertificates.h"
#include "tests/support/LoopbackHttp.h"

namespace vistagon::remote::test {

/// The bearer token the fake server accepts on its events socket.
inline const std::string token = "tok-1";

RemoteState sampleState();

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
    };
    std::vector<Seen> seen() const;
    std::uint64_t uploadedBytes() const;

    /// How the position route answers for a TV (an answer of 200 with `RemoteListeningPosition` JSON, or an error);
    /// a TV without an answer gets 404.
    void answerPosition(const std::string& television, unsigned status, std::string body);
    /// The bytes the listen route sends for every TV, after which it ends the stream.
    void setSound(std::string bytes);

private:
    void record(const HttpRequest& request);

    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    std::uint64_t uploadedBytes_ = 0;
    std::map<std::string, std::pair<unsigned, std::string>> positions_;
    std::string sound_;
    std::unique_ptr<vistagon::test::LoopbackHttpServer> server_;
};

}  // namespace vistagon::remote::test
