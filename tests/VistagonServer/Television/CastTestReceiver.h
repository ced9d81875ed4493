#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VistagonServer/Television/CastDevice.h"
#include "VistagonServer/Television/CastMessage.h"
#include "tests/support/BackgroundProgram.h"

namespace vistagon::test {

/// The Cast namespaces the tests listen on, written out as a receiver sees them on the wire.
inline constexpr const char* mediaNamespace = "urn:x-cast:com.google.cast.media";
inline constexpr const char* receiverNamespace = "urn:x-cast:com.google.cast.receiver";

/// A self-signed P-256 certificate and its key, made by the openssl program under `folder`.
struct CastCertificate {
    std::filesystem::path certificate;
    std::filesystem::path key;
};
CastCertificate makeCastCertificate(const std::filesystem::path& folder, const std::string& name);

/// A Cast receiver of our own on loopback TLS, for what a well-behaved receiver never does: it says only what the
/// test tells it (raw bytes included) and records every message it hears. Accepts one connection at a time; all
/// members may be called from the test's thread.
class CastTestReceiver {
public:
    explicit CastTestReceiver(const CastCertificate& certificate);
    ~CastTestReceiver();
    CastTestReceiver(const CastTestReceiver&) = delete;
    CastTestReceiver& operator=(const CastTestReceiver&) = delete;

    CastHostEndpoint endpoint() const;
    /// Waits (generously) until a sender has connected and shaken hands.
    bool waitForConnection();
    /// Waits until at least `count` messages have been heard; all heard so far.
    std::vector<CastMessage> waitForMessages(std::size_t count);
    std::vector<CastMessage> heard() const;

    void send(const CastMessage& message);
    void sendRaw(std::string bytes);
    /// `payload` with the "requestId" of `request`, on its namespace, back to its source.
    void reply(const CastMessage& request, nlohmann::json payload);
    /// Closes the connection.
    void disconnect();

    struct State;

private:
    std::shared_ptr<State> state_;
};

/// The npm castv2 package's server, scripted by tests/peers/cast-receiver.mjs, on loopback.
class CastPeerReceiver {
public:
    /// `flags`: "--running", "--ping". Fails the test when node or the package is missing.
    CastPeerReceiver(const std::filesystem::path& folder, const CastCertificate& certificate,
                     std::vector<std::string> flags = {});
    bool ready() const { return port_ != 0; }
    CastHostEndpoint endpoint() const { return {"127.0.0.1", port_}; }
    /// The payloads heard so far on `namespace_` (all namespaces when empty), parsed, with source and destination
    /// added as "_source" and "_destination".
    std::vector<nlohmann::json> heard(const std::string& namespace_ = {}) const;
    std::string log() const;

private:
    std::unique_ptr<BackgroundProgram> program_;
    std::uint16_t port_ = 0;
};

}  // namespace vistagon::test
