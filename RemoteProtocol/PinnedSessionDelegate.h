#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Http/HttpClient.h"

namespace vistagon::remote {

/// Trusts a server by the pin of its leaf certificate's P-256 key alone: the chain, its signatures, validity dates
/// and host names are never looked at. Records the pin each handshake presented, accepted or not, so a phone that
/// connected without a pin can show it to the user for comparison. Shared by every connection of a client.
class PinnedSessionDelegate {
public:
    /// No pin: any server with a P-256 leaf key is accepted.
    explicit PinnedSessionDelegate(std::optional<std::string> expectedPin);

    const std::optional<std::string>& expectedPin() const { return expectedPin_; }
    /// The pin the latest handshake presented; any thread.
    std::optional<std::string> seenPin() const;

    /// The decision on one server's leaf certificate (DER). Called during the handshake, on any thread.
    bool trustsLeaf(std::string_view leafCertificateDer);

    /// TLS settings for `HttpClient` and `WebSocketClient` that decide by this delegate (kept alive by them).
    static HttpClientTls tls(const std::shared_ptr<PinnedSessionDelegate>& delegate);

private:
    const std::optional<std::string> expectedPin_;
    mutable std::mutex lock_;
    std::optional<std::string> seenPin_;
};

namespace PublicKeyPin {
/// The pin of a certificate's (DER) public key; nothing unless the key is a readable P-256 key.
std::optional<std::string> pinOfCertificate(std::string_view certificateDer);
}  // namespace PublicKeyPin

}  // namespace vistagon::remote
