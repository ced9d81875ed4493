#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct x509_st;

// Public keys of certificates, on OpenSSL 3: the one place where a key becomes the bytes a pin is computed over.
namespace vistagon::crypto {

/// The DER SubjectPublicKeyInfo (RFC 5480) of a P-256 key given as its uncompressed point (04, X, Y): a fixed
/// 26-byte header and the 65-byte point. Nothing for any other length or a point that is not on the curve.
std::optional<std::string> p256SubjectPublicKeyInfo(std::span<const std::uint8_t> point);

struct CertificateKey {
    /// Whether the key is an elliptic-curve key on P-256 (prime256v1).
    bool isP256 = false;
    /// The key's DER SubjectPublicKeyInfo; a P-256 key always in the uncompressed 91-byte form, whatever form the
    /// certificate carries it in.
    std::string subjectPublicKeyInfo;
};

/// The public key of a DER-encoded X.509 certificate; nothing when the bytes hold no certificate or no readable key.
std::optional<CertificateKey> certificateKey(std::string_view certificateDer);

/// The DER encoding of a certificate a TLS peer presented (OpenSSL's X509); empty when it cannot be encoded.
std::string certificateDer(x509_st* certificate);

}  // namespace vistagon::crypto
