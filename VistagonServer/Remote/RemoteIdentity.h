#pragma once

#include <filesystem>
#include <string>

#include "Platform/Clock.h"
#include "Platform/Http/HttpServer.h"

namespace vistagon::remote {

/// The phone remote's TLS identity: a server id and a self-signed P-256 certificate whose key pin phones learn
/// when they pair. Made once per user and kept in "identity.json", so paired phones keep working across launches.
struct RemoteIdentity {
    /// How the identity is kept on disk; the pin is computed again on every load.
    struct Stored {
        std::string serverID;
        std::string certificate;  ///< PEM "CERTIFICATE"
        std::string privateKey;   ///< PEM PKCS #8 "PRIVATE KEY"
        bool operator==(const Stored&) const = default;
    };

    std::string serverID;
    std::string certificatePEM;
    std::string privateKeyPEM;
    /// Lower-case hex SHA-256 of the public key's DER SubjectPublicKeyInfo.
    std::string publicKeyPin;

    /// The identity kept in `folder`. Only a missing "identity.json" makes a new one (saved before it is used);
    /// a damaged one is moved aside as "identity-damaged-<seconds since 1970>.json" and replaced. Any other read
    /// failure throws, so a passing problem never replaces the key that paired phones pin.
    static RemoteIdentity load(const std::filesystem::path& folder, const Clock& clock = SystemClock::shared());
    /// A new identity; writes nothing. `clock` gives the certificate's creation moment.
    static RemoteIdentity generate(const Clock& clock = SystemClock::shared());
    /// Checks a stored identity (a P-256 key and a certificate of that key) and computes its pin. Throws
    /// `RemoteError` (reason `failed`) when the parts do not fit or do not parse.
    static RemoteIdentity fromStored(const Stored& stored);

    Stored stored() const { return {serverID, certificatePEM, privateKeyPEM}; }
    /// The HTTP server's TLS settings of this identity (TLS 1.2 and newer).
    HttpTlsIdentity tlsConfiguration() const { return {certificatePEM, privateKeyPEM}; }
};

}  // namespace vistagon::remote
