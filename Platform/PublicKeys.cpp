/*
 * Encodes public keys as DER SubjectPublicKeyInfo, so that one P-256 key gives the same bytes
 * whether it arrives as a raw point or inside a certificate. A raw point is checked and put behind
 * a fixed header; a P-256 certificate key is first turned back into its uncompressed point and
 * then takes that same path. Keys of other kinds are encoded by OpenSSL itself. The functions
 * share no mutable state and report failure with an empty result.
 */
#include "Platform/PublicKeys.h"

#include <array>
#include <memory>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include "Platform/OpenSSLPointer.h"

namespace vistagon::crypto {

namespace {

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (0 unused bits) of 66 bytes }.
constexpr std::array<std::uint8_t, 26> p256Header{0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                                  0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                                  0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
// One format byte and two 32-byte coordinates: 1 + 32 + 32. The header is fixed for exactly this
// size.
constexpr std::size_t p256PointSize = 65;

using X509Pointer = OpenSSLPointer<X509, X509_free>;
using GroupPointer = OpenSSLPointer<EC_GROUP, EC_GROUP_free>;
using PointPointer = OpenSSLPointer<EC_POINT, EC_POINT_free>;
using NumberPointer = OpenSSLPointer<BIGNUM, BN_free>;

bool isOnP256(std::span<const std::uint8_t> point) {
    GroupPointer group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    if (!group)
        return false;
    PointPointer decoded(EC_POINT_new(group.get()));
    // Decoding fails for coordinates that do not satisfy the curve equation, so its success is the
    // whole test and the decoded point is thrown away.
    return decoded && EC_POINT_oct2point(group.get(), decoded.get(), point.data(), point.size(), nullptr) == 1;
}

// The key's uncompressed point, read from its coordinates so a compressed key in a certificate counts the same.
std::optional<std::array<std::uint8_t, p256PointSize>> uncompressedPoint(const EVP_PKEY* key) {
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    const bool read = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1
                      && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1;
    // Owned before the result is looked at: when X was read but Y failed, X must still be freed.
    NumberPointer ownX(x), ownY(y);
    if (!read)
        return std::nullopt;
    std::array<std::uint8_t, p256PointSize> point{};
    point[0] = 0x04;
    // Padding on the left keeps a coordinate with leading zero bytes at 32 bytes; otherwise Y
    // would not start at offset 33 (1 + 32).
    if (BN_bn2binpad(x, point.data() + 1, 32) != 32 || BN_bn2binpad(y, point.data() + 33, 32) != 32)
        return std::nullopt;
    return point;
}

}  // namespace

std::optional<std::string> p256SubjectPublicKeyInfo(std::span<const std::uint8_t> point) {
    // The length is tested first, so an empty span is never indexed.
    if (point.size() != p256PointSize || point[0] != 0x04 || !isOnP256(point))
        return std::nullopt;
    std::string info(reinterpret_cast<const char*>(p256Header.data()), p256Header.size());
    info.append(reinterpret_cast<const char*>(point.data()), point.size());
    return info;
}

std::string certificateDer(X509* certificate) {
    // With no output buffer the call only measures.
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0)
        return {};
    std::string der(static_cast<std::size_t>(length), '\0');
    // The encoder moves the pointer it is given past what it wrote, so it gets a separate one.
    auto* cursor = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(certificate, &cursor);
    return der;
}

std::optional<CertificateKey> certificateKey(std::string_view certificateDer) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(certificateDer.data());
    X509Pointer certificate(d2i_X509(nullptr, &cursor, static_cast<long>(certificateDer.size())));
    if (!certificate)
        return std::nullopt;
    // Borrowed from the certificate, which must outlive every use of the key.
    const EVP_PKEY* key = X509_get0_pubkey(certificate.get());
    if (!key)
        return std::nullopt;
    char group[64] = {};
    std::size_t groupLength = 0;
    if (EVP_PKEY_is_a(key, "EC")
        && EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &groupLength) == 1
        && std::string_view(group, groupLength) == "prime256v1") {
        if (const auto point = uncompressedPoint(key))
            if (auto info = p256SubjectPublicKeyInfo(*point))
                return CertificateKey{true, std::move(*info)};
        // A P-256 key that cannot be rebuilt ends here: the general encoding below might carry a
        // compressed point and give other bytes for the same key.
        return std::nullopt;
    }
    const int length = i2d_PUBKEY(key, nullptr);
    if (length <= 0)
        return std::nullopt;
    std::string info(static_cast<std::size_t>(length), '\0');
    auto* out = reinterpret_cast<unsigned char*>(info.data());
    if (i2d_PUBKEY(key, &out) != length)
        return std::nullopt;
    return CertificateKey{false, std::move(info)};
}

}  // namespace vistagon::crypto
