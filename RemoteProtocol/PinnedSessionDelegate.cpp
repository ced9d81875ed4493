/*
 * Decides during a TLS handshake whether to accept a server, by hashing the key of its leaf
 * certificate and comparing the hash with an expected pin. The pin seen last is shared between
 * threads under a lock.
 */
#include "RemoteProtocol/PinnedSessionDelegate.h"

#include "Platform/Crypto.h"
#include "Platform/PublicKeys.h"

namespace vistagon::remote {

std::optional<std::string> PublicKeyPin::pinOfCertificate(std::string_view certificateDer) {
    const auto key = crypto::certificateKey(certificateDer);
    if (!key || !key->isP256)
        return std::nullopt;
    return crypto::sha256Hex(key->subjectPublicKeyInfo);
}

PinnedSessionDelegate::PinnedSessionDelegate(std::optional<std::string> expectedPin)
    : expectedPin_(std::move(expectedPin)) {}

std::optional<std::string> PinnedSessionDelegate::seenPin() const {
    const std::lock_guard held(lock_);
    return seenPin_;
}

bool PinnedSessionDelegate::trustsLeaf(std::string_view leafCertificateDer) {
    auto pin = PublicKeyPin::pinOfCertificate(leafCertificateDer);
    // Without a P-256 key there is no pin to record, so seenPin_ keeps its earlier value.
    if (!pin)
        return false;
    {
        // Recorded before the comparison, so a refused server's pin can be shown.
        const std::lock_guard held(lock_);
        seenPin_ = *pin;
    }
    // Needs no lock, as expectedPin_ is const.
    return !expectedPin_ || *expectedPin_ == *pin;
}

HttpClientTls PinnedSessionDelegate::tls(const std::shared_ptr<PinnedSessionDelegate>& delegate) {
    HttpClientTls settings;
    // Captures the shared pointer by value, which keeps the delegate alive as long as the
    // settings.
    settings.trustLeaf = [delegate](std::string_view leaf) { return delegate->trustsLeaf(leaf); };
    return settings;
}

}  // namespace vistagon::remote
