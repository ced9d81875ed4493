#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "RemoteProtocol/RemoteAPI.h"

// The shared vocabulary of pairing a phone: the invitation URL, the one-time code and the key pin.
namespace vistagon::remote {

/// What the QR code of an open pairing window carries. It travels only as its URL.
struct PairingInvitation {
    static constexpr std::string_view scheme = "vistagon-remote";

    std::string serverID;
    std::string serverName;
    RemotePlatform platform;
    std::string host;
    std::int64_t port = 0;
    std::string code;
    std::string publicKeyPin;

    /// "vistagon-remote://pair?v=1&id=…&name=…&platform=…&host=…&port=…&code=…&pin=…", values percent-encoded
    /// as UTF-8 (a space is "%20", never "+"). Checks none of the values.
    std::string url() const;
    /// Reads an invitation URL; nothing when any rule is broken (scheme, host "pair", version 1, an id and a host,
    /// a port from 1 to 65535, a six-digit code, a pin).
    static std::optional<PairingInvitation> fromURL(std::string_view url);

    bool operator==(const PairingInvitation&) const = default;
};

namespace PairingCode {
inline constexpr std::size_t length = 6;
/// Six digits drawn uniformly from the system's secure random source, leading zeros kept.
std::string generate();
/// Exactly six ASCII digits, nothing trimmed.
bool isValid(std::string_view code);
/// The ASCII digits of what a person typed, in order; a digit carrying a combining mark is no digit.
std::string digits(std::string_view typed);
}  // namespace PairingCode

namespace PublicKeyPin {
/// Two lower-case hex digits per byte.
std::string hexString(std::span<const std::uint8_t> bytes);
/// Exactly 64 characters of 0-9 and a-f.
bool isValid(std::string_view pin);
/// The first 16 characters in groups of four joined by spaces: "0123 4567 89ab cdef".
std::string shortForm(std::string_view pin);
/// The pin of a P-256 public key given as its 65-byte uncompressed point (04, X, Y); nothing for anything else.
std::optional<std::string> pinOfP256Point(std::span<const std::uint8_t> point);
}  // namespace PublicKeyPin

struct PairingRequest {
    std::string code;
    std::string deviceName;
    std::string deviceID;
    bool operator==(const PairingRequest&) const = default;
};

struct PairingResponse {
    std::string token;
    RemoteServerInfo server;
    bool operator==(const PairingResponse&) const = default;
};

void to_json(Json& json, const PairingRequest& request);
void from_json(const Json& json, PairingRequest& request);
void to_json(Json& json, const PairingResponse& response);
void from_json(const Json& json, PairingResponse& response);

}  // namespace vistagon::remote
